#pragma once

// The platform's named standard colours that the dashboard's state texts take
// (thermal state, memory pressure). Presenters name them; widgets paint them.
enum class StandardColour { red, orange, yellow, green };

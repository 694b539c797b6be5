#pragma once

// The threads the windows hand long work to (reading the history folder,
// building a long report's charts), kept apart from Qt's global pool: Qt
// borrows that pool to draw (its raster engine splits large fills across it
// and waits on the GUI thread for the pieces), so a long task there would
// hold every repaint that needs a piece of it.

class QThreadPool;

namespace ui {

// One pool for the whole application, made on first use, as many threads as
// processors. Lives until the application ends; tasks still running then
// are waited for.
QThreadPool& workPool();

}  // namespace ui

#pragma once

// Identifiers of value records (samples, clusters, cores, history rows).
// They only need to tell records apart within this process, and a stored
// test of an hour makes tens of thousands of them when it is opened, so they
// come from a counter instead of the system's random source: the system is
// asked once per process, for a prefix, and every identifier after that costs
// one atomic increment.

#include <QUuid>

// A version-4-shaped UUID that no other call in this process returns.
QUuid newRecordIdentifier();

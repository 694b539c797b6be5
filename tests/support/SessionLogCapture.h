#pragma once

// Reads back what the process-wide session log wrote. The program that links
// SessionLogCapture.cpp points the log's folder into a temporary folder
// before any test runs, so nothing reaches the user's own log.

#include <QStringList>

class SessionLogCapture {
public:
    // Starts a new run of the shared log.
    SessionLogCapture();
    // Ends the run and gives the messages logged since the start, without
    // the header and the end line.
    QStringList finish();
};

#pragma once

// One running application per user. The first process listens on a local
// socket in a folder of the user's own that nobody else may enter; a second
// launch finds it, asks it to bring its main window forward, and exits. Only
// a listener that runs as the same user counts as the running application,
// and only the same user's requests are heard: no other user can keep
// Kelvane from starting or make it come forward. Where the check cannot
// happen, or happens elsewhere than usual, note() says so for the session
// log: a launch never goes on without it in silence.

#include <QObject>
#include <QString>
#include <QStringList>

class QLocalServer;

class SingleInstance : public QObject {
    Q_OBJECT

public:
    // Where the listener lies (empty: nowhere, the process goes on alone),
    // and what the session log should say of that place (empty when it is
    // the usual one).
    struct Place {
        QString serverPath;
        QString note;
    };

    explicit SingleInstance(Place place, QObject* parent = nullptr);
    ~SingleInstance() override;

    // <private runtime folder>/kelvane.instance (see
    // platform::Paths::privateRuntimeDirectory).
    static Place defaultPlace();

    // True when this process is the first (it now listens, or could not
    // listen and goes on alone); false when another one of the same user
    // runs and was asked to come forward.
    bool claim();

    // What the session log should say of the check: where it happens when
    // that is not the usual place, or why it did not happen. Empty when all
    // went as usual.
    QString note() const;

signals:
    // A later launch asked this process to bring its main window forward.
    void activationRequested();

private:
    QString serverPath_;
    QStringList notes_;
    QLocalServer* server_ = nullptr;
};

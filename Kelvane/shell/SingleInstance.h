#pragma once

// One running application per user. The first process listens on a local
// socket in a folder of the user's own that nobody else may enter; a second
// launch finds it, asks it to bring its main window forward, and exits. Only
// a listener that runs as the same user counts as the running application,
// and only the same user's requests are heard: no other user can keep
// Kelvane from starting or make it come forward.

#include <QObject>
#include <QString>

class QLocalServer;

class SingleInstance : public QObject {
    Q_OBJECT

public:
    explicit SingleInstance(QString serverPath, QObject* parent = nullptr);
    ~SingleInstance() override;

    // <private runtime folder>/kelvane.instance; empty when the user has no
    // private folder (the process then goes on alone).
    static QString defaultServerPath();

    // True when this process is the first (it now listens, or could not
    // listen and goes on alone); false when another one of the same user
    // runs and was asked to come forward.
    bool claim();

signals:
    // A later launch asked this process to bring its main window forward.
    void activationRequested();

private:
    QString serverPath_;
    QLocalServer* server_ = nullptr;
};

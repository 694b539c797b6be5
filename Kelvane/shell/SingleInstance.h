#pragma once

// One running application per user. The first process listens on a local
// socket in the user's runtime folder (only the user may connect); a second
// launch finds it, asks it to bring its main window forward, and exits.

#include <QObject>
#include <QString>

class QLocalServer;

class SingleInstance : public QObject {
    Q_OBJECT

public:
    explicit SingleInstance(QString serverPath, QObject* parent = nullptr);
    ~SingleInstance() override;

    // <runtime folder>/kelvane-<uid>.instance
    static QString defaultServerPath();

    // True when this process is the first (it now listens, or could not
    // listen and goes on alone); false when another one runs and was asked
    // to come forward.
    bool claim();

signals:
    // A later launch asked this process to bring its main window forward.
    void activationRequested();

private:
    QString serverPath_;
    QLocalServer* server_ = nullptr;
};

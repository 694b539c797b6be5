#include <QApplication>
#include <QLabel>
#include <QMainWindow>

#include "Platform/Bundle.h"

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kelvane"));

    const auto bundle = platform::Bundle::main();
    const QString version = bundle ? QString::fromStdString(bundle->infoString("CFBundleShortVersionString").value_or("?"))
                                   : QStringLiteral("?");

    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Kelvane"));
    auto* label = new QLabel(QStringLiteral("Kelvane %1").arg(version), &window);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    window.setCentralWidget(label);
    window.resize(960, 640);
    window.show();
    return QApplication::exec();
}

// velk-bench-bare-window: the reference of bench/footprint, the least a Qt Widgets program costs
// on this machine: a label in a plain window, built with the same Qt (and for Windows with the same
// toolchain) as the launcher. Whatever the launcher spends beyond this is its own.
//
//   velk-bench-bare-window [--hide-after SECONDS]
//
// --hide-after hides the window after that many seconds and keeps the program running, as the
// launcher hides into the tray while the game runs; the script measures it hidden from then on.
#include <QApplication>
#include <QLabel>
#include <QStringList>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdio>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    int hideAfter = -1;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        bool number = false;
        if (arguments.at(i) == QLatin1String("--hide-after") && i + 1 < arguments.size()) {
            hideAfter = arguments.at(++i).toInt(&number);
        }
        if (!number || hideAfter < 0) {
            std::fprintf(stderr, "usage: velk-bench-bare-window [--hide-after SECONDS]\n");
            return 2;
        }
    }

    QWidget window;
    window.setWindowTitle(QStringLiteral("velk bench bare window"));
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(new QLabel(QStringLiteral("A bare Qt Widgets window")));
    window.show();
    if (hideAfter >= 0) {
        QTimer::singleShot(hideAfter * 1000, &window, &QWidget::hide);
    }
    return app.exec();
}

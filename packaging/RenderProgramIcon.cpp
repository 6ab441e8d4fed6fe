// Build step: writes the program's icon as PNG files in the layout of the hicolor icon theme,
// one per size the program draws, so the desktop menu shows the same padlock as the window.
//
//   render_program_icon <theme directory> <icon name>
//
// makes <theme directory>/<W>x<H>/apps/<icon name>.png. Run it on Qt's offscreen platform.

#include <QDir>
#include <QGuiApplication>
#include <QIcon>
#include <QString>
#include <iostream>

#include "ProgramIconUnit.h"

int main(int argc, char* argv[]) {
    if (argc != 3) {
        std::cerr << "usage: render_program_icon <theme directory> <icon name>\n";
        return 2;
    }
    const QString themeDirectory = QString::fromLocal8Bit(argv[1]);
    const QString iconName = QString::fromLocal8Bit(argv[2]);
    int appArgc = 1;
    QGuiApplication application(appArgc, argv);

    const QIcon icon = doorlock::ProgramIcon();
    for (const QSize& size : icon.availableSizes()) {
        const QString sizeDirectory = QStringLiteral("%1/%2x%3/apps")
                                          .arg(themeDirectory)
                                          .arg(size.width())
                                          .arg(size.height());
        const QString file = QStringLiteral("%1/%2.png").arg(sizeDirectory, iconName);
        if (!QDir().mkpath(sizeDirectory) || !icon.pixmap(size).save(file, "PNG")) {
            std::cerr << "render_program_icon: cannot write " << file.toStdString() << '\n';
            return 1;
        }
    }
    return 0;
}

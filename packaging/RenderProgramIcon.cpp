// Build step: writes the program's icon, one image per size the program draws, so that the
// desktop menu and the program file show the same padlock as the window.
//
//   render_program_icon <theme directory> <icon name>
//
// makes <theme directory>/<W>x<H>/apps/<icon name>.png, in the layout of the hicolor icon theme;
//
//   render_program_icon --ico <file>
//
// makes one Windows icon file of PNG images, as the Windows build links into the program file.
// Run it on Qt's offscreen platform.

#include <QBuffer>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QIcon>
#include <QString>
#include <iostream>

#include "ProgramIconUnit.h"

namespace {

bool WriteThemeIcons(const QIcon& icon, const QString& themeDirectory, const QString& iconName) {
    for (const QSize& size : icon.availableSizes()) {
        const QString sizeDirectory = QStringLiteral("%1/%2x%3/apps")
                                          .arg(themeDirectory)
                                          .arg(size.width())
                                          .arg(size.height());
        const QString file = QStringLiteral("%1/%2.png").arg(sizeDirectory, iconName);
        if (!QDir().mkpath(sizeDirectory) || !icon.pixmap(size).save(file, "PNG")) {
            std::cerr << "render_program_icon: cannot write " << file.toStdString() << '\n';
            return false;
        }
    }
    return true;
}

QByteArray PngOf(const QPixmap& pixmap) {
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    pixmap.save(&buffer, "PNG");
    return png;
}

// The .ico layout: a header, one directory entry per image, then the images; Windows reads
// PNG images in it at every size. A side of 256 is written as 0.
QByteArray IcoFileOf(const QIcon& icon) {
    const QList<QSize> sizes = icon.availableSizes();
    QList<QByteArray> images;
    for (const QSize& size : sizes) images.append(PngOf(icon.pixmap(size)));

    QByteArray file;
    QDataStream out(&file, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::LittleEndian);
    constexpr quint16 iconType = 1;
    out << quint16(0) << iconType << quint16(images.size());
    constexpr quint32 headerBytes = 6;
    constexpr quint32 entryBytes = 16;
    auto offset = quint32(headerBytes + entryBytes * quint32(images.size()));
    for (qsizetype i = 0; i < images.size(); ++i) {
        const auto side = [](int pixels) { return quint8(pixels >= 256 ? 0 : pixels); };
        constexpr quint16 planes = 1;
        constexpr quint16 bitsPerPixel = 32;
        const auto imageBytes = quint32(images[i].size());
        out << side(sizes[i].width()) << side(sizes[i].height()) << quint8(0) << quint8(0)
            << planes << bitsPerPixel << imageBytes << offset;
        offset += imageBytes;
    }
    for (const QByteArray& image : images) out.writeRawData(image.constData(), int(image.size()));
    return file;
}

bool WriteIcoFile(const QIcon& icon, const QString& path) {
    QFile file(path);
    const QByteArray bytes = IcoFileOf(icon);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.flush()) {
        std::cerr << "render_program_icon: cannot write " << path.toStdString() << '\n';
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc != 3) {
        std::cerr << "usage: render_program_icon <theme directory> <icon name>\n"
                     "       render_program_icon --ico <file>\n";
        return 2;
    }
    const QString first = QString::fromLocal8Bit(argv[1]);
    const QString second = QString::fromLocal8Bit(argv[2]);
    int appArgc = 1;
    QGuiApplication application(appArgc, argv);

    const QIcon icon = doorlock::ProgramIcon();
    const bool written = first == QStringLiteral("--ico") ? WriteIcoFile(icon, second)
                                                          : WriteThemeIcons(icon, first, second);
    return written ? 0 : 1;
}

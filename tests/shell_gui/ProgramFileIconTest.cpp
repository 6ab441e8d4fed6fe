// The window program's file as Explorer and the Start menu see it: its first icon is the padlock
// the program draws for its windows, in each size the program draws.

#include <windows.h>

#include <gtest/gtest.h>

#include <QDataStream>
#include <QIODevice>
#include <QImage>
#include <QPixmap>
#include <filesystem>

#include "ProgramIconUnit.h"

namespace doorlock::testing {
namespace {

QByteArray ResourceBytes(HMODULE module, LPCWSTR name, LPCWSTR type) {
    HRSRC found = ::FindResourceW(module, name, type);
    if (found == nullptr) return {};
    const void* bytes = ::LockResource(::LoadResource(module, found));
    return QByteArray(static_cast<const char*>(bytes),
                      static_cast<qsizetype>(::SizeofResource(module, found)));
}

// One image of an icon group as the program file holds it: its side, and the image itself.
struct TStoredIcon {
    int Side;
    QImage Image;
};

// The icon group's directory (a header, then one 14-byte entry per image naming the image's
// own resource) and each image it names.
QList<TStoredIcon> StoredIcons(HMODULE module, LPCWSTR groupName) {
    QByteArray group = ResourceBytes(module, groupName, RT_GROUP_ICON);
    QDataStream in(&group, QIODevice::ReadOnly);
    in.setByteOrder(QDataStream::LittleEndian);
    quint16 reserved = 0, type = 0, count = 0;
    in >> reserved >> type >> count;
    QList<TStoredIcon> icons;
    for (quint16 i = 0; i < count && in.status() == QDataStream::Ok; ++i) {
        quint8 width = 0, height = 0, colours = 0, unused = 0;
        quint16 planes = 0, bitsPerPixel = 0, id = 0;
        quint32 bytes = 0;
        in >> width >> height >> colours >> unused >> planes >> bitsPerPixel >> bytes >> id;
        const QByteArray image = ResourceBytes(module, MAKEINTRESOURCEW(id), RT_ICON);
        icons.append({width == 0 ? 256 : width, QImage::fromData(image)});
    }
    return icons;
}

TEST(ProgramFileIconTest, TheProgramFileShowsThePadlockOfTheWindows) {
    const std::wstring path =
        (std::filesystem::path(DOORLOCK_BIN_DIR) / "DravikV11M1Doorlock.exe").wstring();
    HMODULE program = ::LoadLibraryExW(
        path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(program, nullptr);
    const QList<TStoredIcon> stored = StoredIcons(program, L"IDI_ICON1");
    ::FreeLibrary(program);

    const QIcon drawn = ProgramIcon();
    ASSERT_EQ(stored.size(), drawn.availableSizes().size());
    for (const TStoredIcon& icon : stored) {
        SCOPED_TRACE(icon.Side);
        ASSERT_FALSE(icon.Image.isNull());
        const QImage expected =
            drawn.pixmap(icon.Side).toImage().convertToFormat(icon.Image.format());
        EXPECT_EQ(icon.Image, expected);
    }
}

}  // namespace
}  // namespace doorlock::testing

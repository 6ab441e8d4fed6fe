#include "ProgramIconUnit.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace doorlock {
namespace {

QPixmap DrawPadlock(int size) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal unit = size / 32.0;

    // The shackle above the body.
    QPen shackle(QColor(0x6b, 0x72, 0x7a), 3.5 * unit, Qt::SolidLine, Qt::FlatCap);
    painter.setPen(shackle);
    painter.setBrush(Qt::NoBrush);
    QPainterPath arch;
    arch.moveTo(10 * unit, 16 * unit);
    arch.lineTo(10 * unit, 10 * unit);
    arch.arcTo(QRectF(10 * unit, 4 * unit, 12 * unit, 12 * unit), 180, -180);
    arch.lineTo(22 * unit, 16 * unit);
    painter.drawPath(arch);

    // The body with its keyhole.
    QLinearGradient gold(0, 14 * unit, 0, 30 * unit);
    gold.setColorAt(0, QColor(0xf5, 0xc2, 0x42));
    gold.setColorAt(1, QColor(0xc8, 0x8a, 0x12));
    painter.setPen(QPen(QColor(0x8a, 0x5c, 0x08), unit));
    painter.setBrush(gold);
    painter.drawRoundedRect(QRectF(5 * unit, 14 * unit, 22 * unit, 16 * unit), 2.5 * unit,
                            2.5 * unit);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x3a, 0x2a, 0x08));
    painter.drawEllipse(QPointF(16 * unit, 20.5 * unit), 2.2 * unit, 2.2 * unit);
    painter.drawRect(QRectF(15 * unit, 21 * unit, 2 * unit, 5 * unit));
    return pixmap;
}

}  // namespace

QIcon ProgramIcon() {
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 128, 256}) icon.addPixmap(DrawPadlock(size));
    return icon;
}

}  // namespace doorlock

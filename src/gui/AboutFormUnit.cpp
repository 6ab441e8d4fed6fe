#include "AboutFormUnit.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

#include "ProgramIconUnit.h"

namespace doorlock {
namespace {

// The right column beside the picture.
constexpr int ColumnLeft = 156;
constexpr int ColumnWidth = 245;

QLabel* MakeLabel(QWidget* parent, const char* name, int top) {
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setGeometry(ColumnLeft, top, ColumnWidth, 17);
    return label;
}

}  // namespace

TAboutForm::TAboutForm(TInterfaceKind kind, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint),
      Image1(new QLabel(this)),
      lblAppTitle(MakeLabel(this, "lblAppTitle", 16)),
      lblVersion(MakeLabel(this, "lblVersion", 36)),
      lblCopyright(MakeLabel(this, "lblCopyright", 56)),
      lblCompany(MakeLabel(this, "lblCompany", 76)),
      mmo(new QPlainTextEdit(this)),
      btnOK(new QPushButton(QStringLiteral("确定(&O)"), this)) {
    setObjectName("AboutForm");
    setFixedSize(413, 262);
    setWindowTitle(QStringLiteral("关于"));
    lblAppTitle->setText(QStringLiteral("VennoxNorva接口"));

    Image1->setObjectName("Image1");
    Image1->setGeometry(12, 12, 132, 238);
    Image1->setFrameShape(QFrame::Panel);
    Image1->setFrameShadow(QFrame::Sunken);
    Image1->setAlignment(Qt::AlignCenter);
    Image1->setPixmap(ProgramIcon().pixmap(112, 112));

    mmo->setObjectName("mmo");
    mmo->setGeometry(ColumnLeft, 96, ColumnWidth, 125);
    mmo->setEnabled(false);
    mmo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    mmo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    btnOK->setObjectName("btnOK");
    btnOK->setGeometry(ColumnLeft + ColumnWidth - 75, 229, 75, 25);
    btnOK->setDefault(true);
    connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);

    FormCreate(kind);
}

void TAboutForm::FormCreate(TInterfaceKind kind) {
    switch (kind) {
        case TInterfaceKind::Doorlock:
            setWindowTitle(QStringLiteral("关于 VennoxNorva门锁接口"));
            lblAppTitle->setText(QStringLiteral("VennoxNorva门锁接口"));
            break;
        case TInterfaceKind::PoliceReport:
            setWindowTitle(QStringLiteral("关于 VennoxNorva公安接口"));
            lblAppTitle->setText(QStringLiteral("VennoxNorva公安接口"));
            break;
        case TInterfaceKind::MemberCard:
            break;
    }
    lblVersion->setText(QStringLiteral("版本 1.0.0.0"));
    lblCopyright->setText(QStringLiteral("版权所有 (C) 2012 VennoxNorva"));
    lblCompany->setText(QStringLiteral("VennoxNorva科技有限公司"));
}

void ShowAbout(TInterfaceKind kind) {
    TAboutForm AboutForm(kind);
    AboutForm.exec();
}

}  // namespace doorlock

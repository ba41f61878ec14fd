/*
 * Builds the about box and draws the program icon with QPainter, so no image file is loaded. The
 * constructor installs the default ways of finding and starting a tool, creates the controls with
 * placeholder texts, and then Form_Load puts in the real title, version and icon. The system
 * button runs StartSysInfo, which tries the candidate tools in order through startIfPresent. It
 * shows a message only when none of them starts.
 */
#include "panel/about_box.h"

#include "panel/control_names.h"
#include "station/prompter.h"

#include <QFileInfo>
#include <QLabel>
#include <QPainter>
#include <QProcess>
#include <QPushButton>
#include <QRadialGradient>
#include <QSettings>
#include <QStandardPaths>

using namespace panel_controls;

namespace {
// Form_Load joins the three numbers with dots, which gives "Version 4.1.1".
constexpr int VersionMajor = 4;
constexpr int VersionMinor = 1;
constexpr int VersionRevision = 1;

// The line is a plain widget filled with its Window colour. A child widget paints no background of
// its own unless autoFillBackground is on, so without that call the colour would not show.
QWidget *line(QWidget *parent, const QColor &colour, const QString &name)
{
    auto *w = named(new QWidget(parent), name);
    QPalette p = w->palette();
    p.setColor(QPalette::Window, colour);
    w->setPalette(p);
    w->setAutoFillBackground(true);
    return w;
}
} // namespace

// Every measure is a fraction of size, so the picture keeps its proportions. At 48 the dome's
// rectangle starts at 2.88 and is 42.24 wide, which centres it on 24.
QPixmap programIcon(int size)
{
    QPixmap pm(size, size);
    // A new pixmap has undefined content, so it is cleared first; the corners outside the dome
    // stay transparent.
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r(size * 0.06, size * 0.06, size * 0.88, size * 0.88);
    QRadialGradient sky(r.center(), r.width() / 2);
    sky.setColorAt(0, QColor(120, 180, 255));
    sky.setColorAt(1, QColor(10, 40, 120));
    // The added 0.5 keeps the outline visible on small icons: 1.0 wide at size 16, 2.0 at size 48.
    p.setPen(QPen(QColor(20, 20, 60), size / 32.0 + 0.5));
    p.setBrush(sky);
    p.drawEllipse(r);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 210, 40));
    // This overload takes a centre and two radii, while the cloud ellipses below are given by
    // their bounding rectangles.
    p.drawEllipse(QPointF(size * 0.62, size * 0.38), size * 0.12, size * 0.12);
    p.setBrush(QColor(245, 245, 250));
    p.drawEllipse(QRectF(size * 0.22, size * 0.55, size * 0.30, size * 0.18));
    p.drawEllipse(QRectF(size * 0.36, size * 0.50, size * 0.26, size * 0.22));
    return pm;
}

// The two hooks are set before the controls exist, so a click always finds them filled unless a
// caller has replaced them. startDetached lets the tool go on running after this program ends.
frmAbout::frmAbout(Prompter &prompter, QWidget *parent) : QDialog(parent), prompter_(prompter)
{
    setObjectName(QStringLiteral("frmAbout"));
    setWindowTitle(QStringLiteral("Version Informasion Total Velmora"));
    setModal(true);
    findTool = [](const QString &name) { return QStandardPaths::findExecutable(name); };
    startTool = [](const QString &path) { return QProcess::startDetached(path, {}); };
    buildControls();
    Form_Load();
}

void frmAbout::buildControls()
{
    // The controls are placed by fixed coordinates and not by a layout, so the dialog must not be
    // resized.
    setFixedSize(400, 190);
    picIcon = named(new QLabel(this), QStringLiteral("picIcon"));
    picIcon->setGeometry(16, 16, 48, 48);
    picIcon->setPixmap(programIcon(48));

    lblTitle = named(new QLabel(QStringLiteral("Application"), this), QStringLiteral("lblTitle"));
    QFont title = lblTitle->font();
    title.setBold(true);
    title.setPointSizeF(title.pointSizeF() * 1.6);
    lblTitle->setFont(title);
    lblTitle->setGeometry(84, 14, 300, 32);
    lblVersion = named(new QLabel(QStringLiteral("Version"), this), QStringLiteral("lblVersion"));
    lblVersion->setGeometry(84, 50, 300, 22);

    Line1[1] = line(this, QColor(128, 128, 128), QStringLiteral("Line1(1)"));
    Line1[0] = line(this, Qt::white, QStringLiteral("Line1(0)"));
    // Two lines, each one pixel high, lie directly under each other at y 110 and 111; together
    // they look engraved.
    Line1[1]->setGeometry(12, 110, 376, 1);
    Line1[0]->setGeometry(12, 111, 376, 1);

    cmdOK = named(new QPushButton(QStringLiteral("OK"), this), QStringLiteral("cmdOK"));
    cmdOK->setGeometry(280, 124, 104, 26);
    cmdOK->setDefault(true); // Enter; Escape closes the box like it
    cmdSysInfo =
        named(new QPushButton(QStringLiteral("System(&S)..."), this), QStringLiteral("cmdSysInfo"));
    cmdSysInfo->setGeometry(280, 156, 104, 26);

    connect(cmdOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(cmdSysInfo, &QPushButton::clicked, this, [this] { StartSysInfo(); });
}

void frmAbout::Form_Load()
{
    lblVersion->setText(QStringLiteral("Version %1.%2.%3")
                            .arg(VersionMajor)
                            .arg(VersionMinor)
                            .arg(VersionRevision));
    lblTitle->setText(ProgramTitle);
    // The parent's icon is taken over only when it has one; without a parent the dialog keeps its
    // default.
    if (parentWidget() && !parentWidget()->windowIcon().isNull())
        setWindowIcon(parentWidget()->windowIcon());
}

// Returns true only when the path names an existing file and startTool reports success. An empty
// path, as findTool gives for a tool it cannot find, ends here with false, so the caller can go on
// to its next candidate.
bool frmAbout::startIfPresent(const QString &path)
{
    if (path.isEmpty() || !QFileInfo(path).isFile())
        return false;
    return startTool && startTool(path);
}

void frmAbout::StartSysInfo()
{
#ifdef Q_OS_WIN
    const QString root = QStringLiteral("HKEY_LOCAL_MACHINE");
    QString path;
    // The first value holds the full path of the program. The && chain falls through both when the
    // value is missing and when the file it names cannot be started.
    if (GetKeyValue(root, QStringLiteral("SOFTWARE\\Microsoft\\Shared Tools\\MSINFO"),
                    QStringLiteral("PATH"), path) &&
        startIfPresent(path))
        return;
    // The second value holds only a folder, so the program's file name is appended before the
    // check.
    if (GetKeyValue(root, QStringLiteral("SOFTWARE\\Microsoft\\Shared Tools Location"),
                    QStringLiteral("MSINFO"), path) &&
        startIfPresent(path + QStringLiteral("\\MSINFO32.EXE")))
        return;
#else
    // The desktop's system-information tool, wherever the PATH has it.
    if (findTool && startIfPresent(findTool(QStringLiteral("hardinfo"))))
        return;
#endif
    prompter_.message(this, QStringLiteral("At present, system information cannot be used."),
                      ProgramTitle);
}

bool frmAbout::GetKeyValue(const QString &root, const QString &keyPath, const QString &valueName,
                           QString &text) const
{
    // Cleared first, so that each return of false leaves the text empty.
    text.clear();
#ifdef Q_OS_WIN
    QSettings key(root + QLatin1Char('\\') + keyPath, QSettings::NativeFormat);
    if (key.status() != QSettings::NoError || !key.contains(valueName))
        return false;
    const QVariant value = key.value(valueName);
    if (!value.canConvert<QString>())
        return false;
    text = value.toString();
    // Text from a registry value can carry a terminating zero and more characters behind it; a
    // path cut at the first zero can be used as a file name.
    const qsizetype nul = text.indexOf(QChar(0));
    if (nul >= 0)
        text.truncate(nul);
    return true;
#else
    Q_UNUSED(root);
    Q_UNUSED(keyPath);
    Q_UNUSED(valueName);
    return false;
#endif
}

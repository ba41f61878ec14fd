// tarvel-icon: writes the program's icon as PNG files for the desktop entry,
// so the installed icon is the one the windows show.
//   tarvel-icon OUTPUT_FOLDER SIZE...   writes OUTPUT_FOLDER/<size>.png

#include "panel/about_box.h"

#include <QDir>
#include <QGuiApplication>
#include <QPixmap>
#include <cstdio>

int main(int argc, char **argv)
{
    // Runs during the build, where there is no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: tarvel-icon OUTPUT_FOLDER SIZE...\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(out);
    for (int i = 2; i < argc; ++i) {
        const int size = QByteArray(argv[i]).toInt();
        const QString path = QDir(out).filePath(QStringLiteral("%1.png").arg(size));
        if (size < 16 || !programIcon(size).save(path)) {
            std::fprintf(stderr, "tarvel-icon: cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    return 0;
}

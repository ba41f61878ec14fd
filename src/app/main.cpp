#include <QApplication>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    // TODO: the station comes up here (countdown, main window, recording loop).
    return 0;
}

// The baseline of the start-up benchmark: a bare Qt dialog of Entravo's size,
// shown and run the way Entravo is.

#include <QApplication>
#include <QDialog>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QDialog dialog(nullptr, Qt::FramelessWindowHint | Qt::CustomizeWindowHint);
    dialog.resize(640, 480);
    dialog.setVisible(true);
    return app.exec();
}

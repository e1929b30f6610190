#include <QApplication>
#include <QMainWindow>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QMainWindow window;
  window.setWindowTitle("Corvantis v3.0");
  window.resize(1400, 900);
  window.show();
  return app.exec();
}

// The floor for the shell's start-up and memory benchmark: the least a Qt
// WebEngine window can do, an empty page in a window of the shell's size.
// Prints one line when the page has loaded, as the shell's test build does.
#include <QApplication>
#include <QWebEngineView>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    QWebEngineView view;
    view.resize(1050, 1000);
    QObject::connect(&view, &QWebEngineView::loadFinished, [](bool ok) {
        std::fprintf(stderr, "vismo-automation: page loaded ok=%d\n", ok ? 1 : 0);
    });
    view.setUrl(QUrl(QStringLiteral("about:blank")));
    view.show();
    return app.exec();
}

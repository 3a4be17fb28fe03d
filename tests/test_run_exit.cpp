// Starts the application through `run`, closes its window as a user would, and expects exit code 0.
#include "app.h"
#include "test_support.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>

namespace {

QTemporaryDir *settings_dir = nullptr;
bool window_seen = false;

void close_the_window_once_shown()
{
    QTimer::singleShot(0, [] {
        for (QWidget *top : QApplication::topLevelWidgets()) {
            if (auto *window = qobject_cast<BookCreatorWindow *>(top); window && window->isVisible()) {
                window_seen = window->windowTitle() == QStringLiteral("Polyglot Book Creator");
                window->close();
            }
        }
    });
}
// Qt calls this while constructing the application object. That happens inside run, where main has
// no other way to queue work.
Q_COREAPP_STARTUP_FUNCTION(close_the_window_once_shown)

} // namespace

int main(int argc, char *argv[])
{
    // Qt picks its platform plugin when the application object is made, so this must come before
    // run.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir dir;
    settings_dir = &dir;
    isolate_user_settings(dir);
    const int code = run(argc, argv);
    std::printf("run returned %d, window %s\n", code, window_seen ? "seen" : "not seen");
    // An exit code of 0 is not enough: the window must also have been visible with the expected
    // title.
    return code == 0 && window_seen ? 0 : 1;
}

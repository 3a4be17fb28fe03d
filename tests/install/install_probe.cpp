// A Qt plugin the install test loads into the installed application (QT_QPA_GENERIC_PLUGINS), so the
// application itself is left as it ships: once its event loop runs, the plugin prints the text of every
// label and line edit, one "label: " or "field: " line each, and ends the application.
#include <QApplication>
#include <QGenericPlugin>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>

#include <cstdio>

class InstallProbe : public QGenericPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "install_probe.json")

public:
    QObject *create(const QString &, const QString &) override
    {
        // Queued, so it runs after the window has been built and shown.
        QTimer::singleShot(0, qApp, [] {
            for (QWidget *window : QApplication::topLevelWidgets()) {
                for (const QLabel *label : window->findChildren<QLabel *>())
                    std::printf("label: %s\n", label->text().toUtf8().constData());
                for (const QLineEdit *field : window->findChildren<QLineEdit *>())
                    std::printf("field: %s\n", field->text().toUtf8().constData());
            }
            std::fflush(stdout);
            QCoreApplication::quit();
        });
        return new QObject;
    }
};

#include "install_probe.moc"

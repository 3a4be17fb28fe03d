#pragma once

#include <QString>
#include <QStringList>

// One command line for display, quoted the way a Windows program splits its command line back into
// arguments. The builder itself gets the argument list, never this text.
QString command_for_log(const QString &program, const QStringList &arguments);

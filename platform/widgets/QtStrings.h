#pragma once

#include <QString>
#include <string>

// Our texts are bytes in the system encoding; Qt's are UTF-16.
QString ToQString(const std::string& text);
std::string FromQString(const QString& text);

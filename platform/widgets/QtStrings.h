// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QString>
#include <string>

// Our texts are bytes, as file names on Linux are: UTF-8 where they can be
// read as such, any bytes where not. Qt's are UTF-16. A byte that is not part
// of valid UTF-8 becomes the lone surrogate U+DC80 to U+DCFF, and back, so
// that any byte string comes back unchanged.
QString ToQString(const std::string& text);
std::string FromQString(const QString& text);

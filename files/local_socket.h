#pragma once

#include <chrono>
#include <QByteArray>

// True when a program listening on the local socket name (a path, or a name in Linux's abstract
// namespace) takes greeting and sends anything back within limit. Does not wait longer, whatever the
// other side does.
bool localSocketAnswers(const QByteArray &name, bool abstract, const QByteArray &greeting,
                        std::chrono::milliseconds limit);

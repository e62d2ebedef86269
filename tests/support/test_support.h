#pragma once

#include <QtCore/QDeadlineTimer>
#include <QtCore/QString>
#include <QtCore/QTemporaryDir>

#include <functional>

namespace vl::test {

// Runs the event loop until pred() holds or timeoutMs passes; returns pred().
bool waitFor(const std::function<bool()> &pred, int timeoutMs = 5000);

// Folder for screenshots and other files a test leaves for people to look at.
QString outputFolder();

} // namespace vl::test

#pragma once

#include <QWidget>

#include <memory>
#include <vector>

// The forms start-up creates before the login, in their fixed order, main window first. They
// live until ReleaseStartupForms(), apart from the hidden trend form (DestroyStartupQxForm).
const std::vector<std::unique_ptr<QWidget>>& CreateStartupForms();
const std::vector<std::unique_ptr<QWidget>>& StartupForms();
void DestroyStartupQxForm();
void ReleaseStartupForms();

// Start-up from style to message loop; returns the exit code.
int RunClient(int argc, char** argv);
// The same with the application object already made and the style given (tests run the client
// in process, or with a style that does not exist).
int RunStartup(const QString& styleName = QStringLiteral("Carbon"));

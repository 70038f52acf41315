#pragma once

#include <QString>

namespace quellit {

// Applies a named visual style carried as a resource (":/styles/<name>.qss"). A name that does
// not exist shows the toolkit's error message and leaves the default look. Returns success.
bool applyStyle(const QString& name);

} // namespace quellit

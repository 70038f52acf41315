#pragma once

#include <QByteArray>
#include <QString>

namespace quellit::report {

// Appends an incremental update to a PDF the Qt PDF engine wrote: the document's author and
// subject in its information dictionary, and text maps that name ideographs, not the radicals
// that CJK fonts share glyphs with (so that copying and searching find "页", not "⻚").
// Returns the input unchanged when it is not laid out as expected.
QByteArray finishPdf(const QByteArray& pdf, const QString& author, const QString& subject);

// The ideograph a radical code point stands for in running text; other code points unchanged.
char32_t ideographForRadical(char32_t c);

} // namespace quellit::report

#pragma once

// The one way a value reaches a page as text: every value pasted into a
// local page (versions, document names and paths) goes through HtmlEscape,
// so markup in a value is shown, never parsed.

#include <QString>

// "&", "<", ">", `"` and "'" become entities; everything else stays. Safe
// inside element text and inside single- or double-quoted attribute values.
QString HtmlEscape(const QString& text);

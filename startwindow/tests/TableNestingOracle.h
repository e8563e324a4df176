#ifndef STARTWINDOW_TESTS_TABLENESTINGORACLE_H
#define STARTWINDOW_TESTS_TABLENESTINGORACLE_H

// How deeply Qt itself nests the tables of a page: the frames of the
// document it builds from the page, which the tests and the fuzz target hold
// the nesting count against. Needs a QGuiApplication. The document is only
// built, never laid out, so that a deep page costs no more than its parse.

#include <QString>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextTable>

#include <algorithm>
#include <utility>
#include <vector>

inline int QtTableNesting(const QString& html)
{
    QTextDocument document;
    document.setHtml(html);
    int deepest = 0;
    // Without recursion: a fuzzed page may nest deeply.
    std::vector<std::pair<QTextFrame*, int>> pending = {{document.rootFrame(), 0}};
    while (!pending.empty()) {
        const auto [frame, depth] = pending.back();
        pending.pop_back();
        deepest = std::max(deepest, depth);
        for (QTextFrame* child : frame->childFrames()) {
            // An image is a frame of its own, with no text in it.
            const bool holdsText = qobject_cast<QTextTable*>(child) || child->lastPosition() >= child->firstPosition();
            pending.emplace_back(child, depth + (holdsText ? 1 : 0));
        }
    }
    return deepest;
}

#endif

#include "startwindow/TableNesting.h"

#include <QHash>
#include <QStringList>

#include <vector>

namespace {

// The elements whose names change how Qt's reader builds its tree; every
// other name is an inline element that may hold children.
enum class Kind
{
    Other,
    Table,
    Tr,
    Td,
    Th,
    Thead,
    Tbody,
    Tfoot,
    Caption,
    P,
    Li,
    Dd,
    Dt,
    Dl,
    Body,
    Head,
    Hidden,  // title, style, script: shown nowhere, like a head
    Void,    // closed as soon as it opens: img, hr, br, meta
    Block,  // any other element that Qt lays out as a block
};

Kind KindOf(const QString& name)
{
    static const QHash<QString, Kind> kinds = {
        {QStringLiteral("table"), Kind::Table},     {QStringLiteral("tr"), Kind::Tr},
        {QStringLiteral("td"), Kind::Td},           {QStringLiteral("th"), Kind::Th},
        {QStringLiteral("thead"), Kind::Thead},     {QStringLiteral("tbody"), Kind::Tbody},
        {QStringLiteral("tfoot"), Kind::Tfoot},     {QStringLiteral("caption"), Kind::Caption},
        {QStringLiteral("p"), Kind::P},             {QStringLiteral("li"), Kind::Li},
        {QStringLiteral("dd"), Kind::Dd},           {QStringLiteral("dt"), Kind::Dt},
        {QStringLiteral("dl"), Kind::Dl},           {QStringLiteral("body"), Kind::Body},
        {QStringLiteral("qt"), Kind::Body},         {QStringLiteral("head"), Kind::Head},
        {QStringLiteral("title"), Kind::Hidden},    {QStringLiteral("style"), Kind::Hidden},
        {QStringLiteral("script"), Kind::Hidden},
        {QStringLiteral("img"), Kind::Void},        {QStringLiteral("hr"), Kind::Void},
        {QStringLiteral("br"), Kind::Void},         {QStringLiteral("meta"), Kind::Void},
        {QStringLiteral("blockquote"), Kind::Block}, {QStringLiteral("center"), Kind::Block},
        {QStringLiteral("div"), Kind::Block},       {QStringLiteral("h1"), Kind::Block},
        {QStringLiteral("h2"), Kind::Block},        {QStringLiteral("h3"), Kind::Block},
        {QStringLiteral("h4"), Kind::Block},        {QStringLiteral("h5"), Kind::Block},
        {QStringLiteral("h6"), Kind::Block},        {QStringLiteral("ol"), Kind::Block},
        {QStringLiteral("pre"), Kind::Block},       {QStringLiteral("ul"), Kind::Block},
    };
    return kinds.value(name, Kind::Other);
}

bool IsBlock(Kind kind)
{
    switch (kind) {
    case Kind::Block:
    case Kind::Body:
    case Kind::Caption:
    case Kind::Dd:
    case Kind::Dl:
    case Kind::Dt:
    case Kind::Li:
    case Kind::P:
    case Kind::Td:
    case Kind::Th:
        return true;
    default:
        return false;
    }
}

// The open elements from the outermost to the current one, with for every
// name the places where it is open, so that every step costs the same
// however deep the page goes.
class OpenElements
{
public:
    int Size() const { return static_cast<int>(m_elements.size()); }
    Kind KindAt(int index) const { return at(index).kind; }
    int FrameDepthAt(int index) const { return at(index).frameDepth; }
    // Inside a head, title, style or script: nothing of it is shown.
    bool InHidden() const { return m_hidden > 0; }

    // The innermost open element of that name, -1 for none.
    int Innermost(const QString& name) const
    {
        const auto found = m_places.constFind(name);
        return found == m_places.constEnd() || found->empty() ? -1 : found->back();
    }

    // The innermost block at or around index, -1 for none.
    int BlockAround(int index) const { return index < 0 ? -1 : at(index).blockAround; }

    // An element not findable by its name is never closed by one.
    void Open(const QString& name, Kind kind, bool findable, int frameDepth = 0)
    {
        const int index = Size();
        m_elements.push_back({name, kind, IsBlock(kind) ? index : BlockAround(index - 1), frameDepth, findable});
        if (findable)
            m_places[name].push_back(index);
        if (kind == Kind::Head || kind == Kind::Hidden)
            ++m_hidden;
    }

    // Closes the innermost element; answers its kind.
    Kind Close()
    {
        const Element& element = m_elements.back();
        if (element.findable)
            m_places[element.name].pop_back();
        if (element.kind == Kind::Head || element.kind == Kind::Hidden)
            --m_hidden;
        const Kind kind = element.kind;
        m_elements.pop_back();
        return kind;
    }

private:
    struct Element
    {
        QString name;
        Kind kind;
        int blockAround;
        int frameDepth;  // of a table: how many frames hold it, its own included
        bool findable;
    };

    const Element& at(int index) const { return m_elements[static_cast<size_t>(index)]; }

    std::vector<Element> m_elements;
    QHash<QString, std::vector<int>> m_places;
    int m_hidden = 0;
};

// Reads the page as Qt's reader does, character for character where the
// tree depends on it, and follows where Qt's importer then puts each table:
// at its cursor, which a cell moves into its table and the end of a table
// moves out again only when that table stood in an open cell of the table
// around it. A table in any other place leaves the cursor inside it, and
// the next table nests one frame deeper, even a sibling in the markup.
class NestingReader
{
public:
    explicit NestingReader(const QString& html) : m_text(html), m_length(html.size()) {}

    int Depth()
    {
        while (m_pos < m_length) {
            if (m_text.at(m_pos++) == QLatin1Char('<'))
                readTag();
        }
        return m_deepest;
    }

private:
    // Qt looks at the current character, and only checks that lookahead
    // more of them exist.
    bool at(QChar c, int lookahead = 0) const
    {
        return m_pos + lookahead < m_length && m_text.at(m_pos) == c;
    }

    void skipSpace()
    {
        while (m_pos < m_length && m_text.at(m_pos).isSpace() && m_text.at(m_pos) != QChar::ParagraphSeparator)
            ++m_pos;
    }

    void skipPast(QChar end)
    {
        while (m_pos < m_length) {
            if (m_text.at(m_pos++) == end)
                return;
        }
    }

    // After "&": the character a reference stands for, or "&" (and nothing
    // read) when it is none. Only the references that can matter to a tag
    // name are resolved; after any other, *exact is false: the name then
    // holds a character that no element's name does, but which one this
    // reader does not know.
    QString readReference(bool* exact)
    {
        const int start = m_pos;
        QString body;
        while (m_pos < m_length) {
            const QChar c = m_text.at(m_pos++);
            if (c.isSpace() || m_pos - start > 9) {
                m_pos = start;
                return QStringLiteral("&");
            }
            if (c == QLatin1Char(';'))
                break;
            body += c;
        }
        static const QHash<QString, QChar> named = {
            {QStringLiteral("amp"), QLatin1Char('&')},  {QStringLiteral("AMP"), QLatin1Char('&')},
            {QStringLiteral("lt"), QLatin1Char('<')},   {QStringLiteral("LT"), QLatin1Char('<')},
            {QStringLiteral("gt"), QLatin1Char('>')},   {QStringLiteral("GT"), QLatin1Char('>')},
            {QStringLiteral("quot"), QLatin1Char('"')}, {QStringLiteral("QUOT"), QLatin1Char('"')},
            {QStringLiteral("apos"), QLatin1Char('\'')}, {QStringLiteral("percnt"), QLatin1Char('%')},
        };
        const auto found = named.constFind(body);
        if (found != named.constEnd())
            return QString(*found);
        if (body.size() > 1 && body.at(0) == QLatin1Char('#')) {
            QString digits = body.mid(1);
            int base = 10;
            if (digits.at(0).toLower() == QLatin1Char('x')) {
                digits.remove(0, 1);
                base = 16;
            }
            bool ok = false;
            const uint code = digits.toUInt(&ok, base);
            if (ok) {
                // 0x80 to 0x9f stand for Windows characters; none of those,
                // nor any from U+D800 on, is in an element's name.
                if ((code >= 0x80 && code < 0xA0) || code >= 0xD800)
                    *exact = false;
                return QString(QChar(code < 0xD800 ? static_cast<ushort>(code) : 0xFFFD));
            }
        }
        // Qt resolves more names than these; position and name length
        // are the same whichever it is.
        if (!body.isEmpty() && body.at(0).isLetter())
            *exact = false;
        m_pos = start;
        return QStringLiteral("&");
    }

    // A word: a name or a value, in double quotes (with references), in
    // single quotes (a backslash keeps a quote inside) or bare.
    QString readWord(bool* exact)
    {
        QString word;
        if (at(QLatin1Char('"'))) {
            ++m_pos;
            while (m_pos < m_length) {
                const QChar c = m_text.at(m_pos++);
                if (c == QLatin1Char('"'))
                    break;
                if (c == QLatin1Char('&'))
                    word += readReference(exact);
                else
                    word += c;
            }
        } else if (at(QLatin1Char('\''))) {
            ++m_pos;
            while (m_pos < m_length) {
                const QChar c = m_text.at(m_pos++);
                if (c == QLatin1Char('\'') && m_text.at(m_pos - 2) != QLatin1Char('\\'))
                    break;
                word += c;
            }
        } else {
            while (m_pos < m_length) {
                const QChar c = m_text.at(m_pos++);
                if (c == QLatin1Char('>') || (c == QLatin1Char('/') && at(QLatin1Char('>'), 1))
                    || c == QLatin1Char('<') || c == QLatin1Char('=') || c.isSpace()) {
                    --m_pos;
                    break;
                }
                if (c == QLatin1Char('&'))
                    word += readReference(exact);
                else
                    word += c;
            }
        }
        return word;
    }

    void skipAttributes()
    {
        bool exact = true;
        while (m_pos < m_length) {
            skipSpace();
            if (at(QLatin1Char('>')) || at(QLatin1Char('/')))
                break;
            if (readWord(&exact).isEmpty())
                break;
            skipSpace();
            if (at(QLatin1Char('='))) {
                ++m_pos;
                skipSpace();
                readWord(&exact);
            }
        }
    }

    // After "<".
    void readTag()
    {
        skipSpace();
        if (at(QLatin1Char('!'))) {
            ++m_pos;
            if (at(QLatin1Char('-'), 1) && at(QLatin1Char('-'), 2)) {
                // "<!-" and any two more characters open a comment.
                m_pos += 3;
                const int end = m_text.indexOf(QLatin1String("-->"), m_pos);
                m_pos = end >= 0 ? end + 3 : m_length;
            } else {
                skipPast(QLatin1Char('>'));
            }
            return;
        }
        if (at(QLatin1Char('/'))) {
            ++m_pos;
            bool exact = true;
            const QString name = readWord(&exact).toLower().trimmed();
            skipPast(QLatin1Char('>'));
            // An end tag whose name is not known exactly closes nothing.
            if (exact)
                close(name);
            return;
        }
        bool exact = true;
        const QString name = readWord(&exact).toLower();
        if (m_pos < m_length && m_text.at(m_pos).isSpace())
            skipAttributes();
        bool selfClosed = false;
        while (m_pos < m_length && m_text.at(m_pos) != QLatin1Char('>')) {
            if (m_text.at(m_pos) == QLatin1Char('/'))
                selfClosed = true;
            ++m_pos;
        }
        ++m_pos;
        if (!name.isEmpty())  // a tag without a name holds nothing
            open(name, exact, selfClosed);
    }

    // exact: the name is known exactly; else no end tag closes the element.
    void open(const QString& name, bool exact, bool selfClosed)
    {
        const Kind kind = exact ? KindOf(name) : Kind::Other;
        int parent = m_open.Size() - 1;

        // A cell outside any row gets a table and a row of its own, and a
        // row outside any table a table.
        if (kind == Kind::Td && m_open.Innermost(QStringLiteral("tr")) < 0) {
            openTable(QStringLiteral("table"));
            openPart(QStringLiteral("tr"), Kind::Tr);
            parent = m_open.Size() - 1;
        }
        if (kind == Kind::Tr && m_open.Innermost(QStringLiteral("table")) < 0) {
            openTable(QStringLiteral("table"));
            parent = m_open.Size() - 1;
        }
        // A paragraph closes the paragraph around it up to its innermost
        // block, and no paragraph or list item opens directly in another.
        if (kind == Kind::P) {
            const int block = m_open.BlockAround(parent);
            if (block >= 0 && m_open.KindAt(block) == Kind::P)
                parent = block;
        }
        if ((kind == Kind::P || kind == Kind::Li) && parent >= 0 && m_open.KindAt(parent) == kind)
            --parent;
        closeFrom(allowedParent(kind, parent) + 1);

        if (kind == Kind::Table) {
            openTable(name);
            if (selfClosed)
                closeFrom(m_open.Size() - 1);
        } else if (kind != Kind::Void) {
            openPart(name, kind, exact);
            if (kind == Kind::Td || kind == Kind::Th)
                enterCell();
            if (selfClosed)
                closeFrom(m_open.Size() - 1);
        }
    }

    void openTable(const QString& name)
    {
        m_unsure = m_unsure || m_open.InHidden();
        // Qt puts a table at its cursor; a table that is a text frame takes
        // the cursor in with it.
        ++m_cursor;
        m_deepest = qMax(m_deepest, m_cursor);
        m_open.Open(name, Kind::Table, true, m_cursor);
    }

    void openPart(const QString& name, Kind kind, bool exact = true)
    {
        if (kind == Kind::Tr || kind == Kind::Td || kind == Kind::Th)
            m_unsure = m_unsure || m_open.InHidden();
        m_open.Open(name, kind, exact);
    }

    // A cell moves the cursor into its table.
    void enterCell()
    {
        const int table = m_open.Innermost(QStringLiteral("table"));
        if (!m_unsure && table >= 0)
            m_cursor = m_open.FrameDepthAt(table);
    }

    // Closes every element from index on, the innermost first.
    void closeFrom(int index)
    {
        while (m_open.Size() > qMax(index, 0)) {
            if (m_open.Close() != Kind::Table)
                continue;
            const int around = m_open.Innermost(QStringLiteral("table"));
            if (around < 0)
                m_cursor = 0;
            else if (!m_unsure && inOpenCellOf(around))
                m_cursor = m_open.FrameDepthAt(around);
        }
    }

    // Whether the innermost open element lies in an open cell of the table
    // at index.
    bool inOpenCellOf(int table) const
    {
        int row = table + 1;
        if (row < m_open.Size()
            && (m_open.KindAt(row) == Kind::Thead || m_open.KindAt(row) == Kind::Tbody
                || m_open.KindAt(row) == Kind::Tfoot))
            ++row;
        return row + 1 < m_open.Size() && m_open.KindAt(row) == Kind::Tr
               && (m_open.KindAt(row + 1) == Kind::Td || m_open.KindAt(row + 1) == Kind::Th);
    }

    // Some elements open only inside certain others: the innermost of
    // those at or around parent, or the top (-1) when there is none.
    int allowedParent(Kind kind, int parent) const
    {
        static const QStringList rowHosts = {QStringLiteral("table"), QStringLiteral("thead"),
                                             QStringLiteral("tbody"), QStringLiteral("tfoot")};
        static const QStringList cellHosts = {QStringLiteral("tr")};
        static const QStringList tableParts = {QStringLiteral("table")};
        static const QStringList definitionHosts = {QStringLiteral("dt"), QStringLiteral("dl")};
        static const QStringList termHosts = {QStringLiteral("dl")};
        const QStringList* hosts = nullptr;
        switch (kind) {
        case Kind::Tr:
            hosts = &rowHosts;
            break;
        case Kind::Td:
        case Kind::Th:
            hosts = &cellHosts;
            break;
        case Kind::Thead:
        case Kind::Tbody:
        case Kind::Tfoot:
        case Kind::Caption:
            hosts = &tableParts;
            break;
        case Kind::Dd:
            hosts = &definitionHosts;
            break;
        case Kind::Dt:
            hosts = &termHosts;
            break;
        case Kind::Body:
            // Anywhere but directly in a head.
            while (parent >= 0 && m_open.KindAt(parent) == Kind::Head)
                --parent;
            return parent;
        default:
            return parent;
        }
        int host = -1;
        for (const QString& name : *hosts) {
            const int innermost = m_open.Innermost(name);
            if (innermost <= parent)
                host = qMax(host, innermost);
        }
        return host;
    }

    void close(const QString& name)
    {
        // Elements that close as they open are never open: their end tags
        // change nothing; so do end tags of elements that are not open.
        const int innermost = m_open.Innermost(name);
        if (innermost >= 0)
            closeFrom(innermost);
    }

    const QString& m_text;
    const int m_length;
    int m_pos = 0;
    int m_deepest = 0;
    int m_cursor = 0;  // frames around the importer's cursor
    // A table, row or cell in a hidden place: Qt then counts cells and
    // closes tables out of step with the markup, so that from here on no
    // end of a table is taken to move the cursor out.
    bool m_unsure = false;
    OpenElements m_open;
};

} // namespace

int TableNestingDepth(const QString& html)
{
    return NestingReader(html).Depth();
}

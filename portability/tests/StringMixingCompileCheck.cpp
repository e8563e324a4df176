// Compile-only: mixed expressions between CAtlString, CAtlStringA, QString
// and character pointers. An overload that turns ambiguous, or a mix that
// picks another conversion than intended, breaks the build here rather than
// in the subsystem that first writes the expression. Nothing is run.
//
// Mixes that do not compile, by the conversions the strings have; the caller
// converts one side explicitly and so says which conversion it means:
//   CAtlString == CAtlStringA, and CAtlStringA::Compare/Collate of a
//   CAtlString (low bytes or UTF-8?); CAtlString == narrow text;
//   CAtlString == QString; CAtlString + QString; CAtlStringA + QString;
//   "q = a" for a CAtlStringA, which converts both to QString and to
//   const char* ("QString q = a;" and a QString parameter do work).

#include "portability/CAtlString.h"
#include "portability/CAtlStringA.h"

#include <QString>

#include <type_traits>
#include <utility>

namespace {

using W = CAtlString;
using A = CAtlStringA;
using Q = QString;
using PW = const wchar_t*;
using PC = const char*;

template <typename T>
T& lv()
{
    return std::declval<T&>();
}

template <typename Expected, typename Actual>
constexpr bool is = std::is_same<Expected, Actual>::value;

// Implicit conversions the layer's callers rely on.
static_assert(std::is_convertible<PW, W>::value, "");
static_assert(std::is_convertible<PC, W>::value, "");
static_assert(std::is_convertible<const A&, W>::value, "narrow to wide decodes UTF-8");
static_assert(std::is_convertible<const Q&, W>::value, "");
static_assert(std::is_convertible<const W&, PW>::value, "");
static_assert(std::is_convertible<const W&, Q>::value, "");
static_assert(std::is_convertible<PC, A>::value, "");
static_assert(std::is_convertible<PW, A>::value, "");
static_assert(std::is_convertible<const W&, A>::value, "wide to narrow keeps low bytes");
static_assert(std::is_convertible<const Q&, A>::value, "");
static_assert(std::is_convertible<const A&, PC>::value, "");
static_assert(std::is_convertible<const A&, Q>::value, "");

// Single characters make strings only when asked to.
static_assert(!std::is_convertible<wchar_t, W>::value, "");
static_assert(!std::is_convertible<char, W>::value, "");
static_assert(!std::is_convertible<char, A>::value, "");
static_assert(std::is_constructible<W, wchar_t>::value, "");
static_assert(std::is_constructible<W, char, int>::value, "");
static_assert(std::is_constructible<A, wchar_t, int>::value, "");

// Assignment from every source the strings know.
static_assert(std::is_assignable<W&, const W&>::value, "");
static_assert(std::is_assignable<W&, PW>::value, "");
static_assert(std::is_assignable<W&, wchar_t>::value, "");
static_assert(std::is_assignable<W&, char>::value, "");
static_assert(std::is_assignable<W&, PC>::value, "");
static_assert(std::is_assignable<W&, const A&>::value, "");
static_assert(std::is_assignable<W&, const Q&>::value, "");
static_assert(std::is_assignable<A&, const A&>::value, "");
static_assert(std::is_assignable<A&, PC>::value, "");
static_assert(std::is_assignable<A&, char>::value, "");
static_assert(std::is_assignable<A&, const W&>::value, "");
static_assert(std::is_assignable<A&, PW>::value, "");
static_assert(std::is_assignable<A&, wchar_t>::value, "");
static_assert(std::is_assignable<A&, const Q&>::value, "");
static_assert(std::is_assignable<Q&, const W&>::value, "");

// Appending: the same sources as assignment.
static_assert(is<W&, decltype(lv<W>() += lv<const W>())>, "");
static_assert(is<W&, decltype(lv<W>() += lv<PW>())>, "");
static_assert(is<W&, decltype(lv<W>() += L'x')>, "");
static_assert(is<W&, decltype(lv<W>() += 'x')>, "");
static_assert(is<W&, decltype(lv<W>() += lv<PC>())>, "");
static_assert(is<W&, decltype(lv<W>() += lv<const A>())>, "");
static_assert(is<W&, decltype(lv<W>() += lv<const Q>())>, "");
static_assert(is<A&, decltype(lv<A>() += lv<const A>())>, "");
static_assert(is<A&, decltype(lv<A>() += lv<PC>())>, "");
static_assert(is<A&, decltype(lv<A>() += 'x')>, "");
static_assert(is<A&, decltype(lv<A>() += L'x')>, "");
static_assert(is<A&, decltype(lv<A>() += lv<PW>())>, "");
static_assert(is<A&, decltype(lv<A>() += lv<const W>())>, "");
static_assert(is<A&, decltype(lv<A>() += lv<const Q>())>, "");
static_assert(is<Q&, decltype(lv<Q>() += lv<const W>())>, "");

// Concatenation: a wide result unless a narrow string takes part.
static_assert(is<W, decltype(lv<const W>() + lv<const W>())>, "");
static_assert(is<W, decltype(lv<const W>() + L'x')>, "");
static_assert(is<W, decltype(L'x' + lv<const W>())>, "");
static_assert(is<W, decltype(lv<const W>() + 'x')>, "");
static_assert(is<W, decltype('x' + lv<const W>())>, "");
static_assert(is<W, decltype(lv<const W>() + lv<PW>())>, "");
static_assert(is<W, decltype(lv<PW>() + lv<const W>())>, "");
static_assert(is<W, decltype(lv<const W>() + L"literal")>, "");
static_assert(is<W, decltype(L"literal" + lv<const W>())>, "");
static_assert(is<W, decltype(lv<const W>() + lv<PC>())>, "");
static_assert(is<W, decltype(lv<PC>() + lv<const W>())>, "");
static_assert(is<W, decltype(lv<const W>() + "literal")>, "");
static_assert(is<W, decltype("literal" + lv<const W>())>, "");
static_assert(is<A, decltype(lv<const A>() + lv<const A>())>, "");
static_assert(is<A, decltype(lv<const A>() + lv<const W>())>, "");
static_assert(is<A, decltype(lv<const W>() + lv<const A>())>, "");
static_assert(is<A, decltype(lv<const A>() + 'x')>, "");
static_assert(is<A, decltype('x' + lv<const A>())>, "");
static_assert(is<A, decltype(lv<const A>() + L'x')>, "");
static_assert(is<A, decltype(L'x' + lv<const A>())>, "");
static_assert(is<A, decltype(lv<const A>() + lv<PC>())>, "");
static_assert(is<A, decltype(lv<PC>() + lv<const A>())>, "");
static_assert(is<A, decltype(lv<const A>() + "literal")>, "");
static_assert(is<A, decltype(lv<const A>() + lv<PW>())>, "");
static_assert(is<A, decltype(lv<PW>() + lv<const A>())>, "");
static_assert(is<A, decltype(lv<const A>() + L"literal")>, "");
static_assert(is<Q, std::remove_cv_t<decltype(lv<const Q>() + Q(lv<const W>()))>>, "");

// Comparisons of each string with its own texts, and of the narrow string
// with wide texts.
static_assert(is<bool, decltype(lv<const W>() == lv<const W>())>, "");
static_assert(is<bool, decltype(lv<const W>() == lv<PW>())>, "");
static_assert(is<bool, decltype(lv<PW>() == lv<const W>())>, "");
static_assert(is<bool, decltype(lv<const W>() != L"literal")>, "");
static_assert(is<bool, decltype(lv<const W>() < lv<PW>())>, "");
static_assert(is<bool, decltype(lv<PW>() > lv<const W>())>, "");
static_assert(is<bool, decltype(lv<const W>() <= lv<const W>())>, "");
static_assert(is<bool, decltype(lv<const W>() >= L"literal")>, "");
static_assert(is<bool, decltype(lv<const A>() == lv<const A>())>, "");
static_assert(is<bool, decltype(lv<const A>() == lv<PC>())>, "");
static_assert(is<bool, decltype(lv<PC>() == lv<const A>())>, "");
static_assert(is<bool, decltype(lv<const A>() == lv<PW>())>, "");
static_assert(is<bool, decltype(lv<PW>() == lv<const A>())>, "");
static_assert(is<bool, decltype(lv<const A>() != "literal")>, "");
static_assert(is<bool, decltype(lv<const A>() < L"literal")>, "");
static_assert(is<bool, decltype(lv<const A>() > lv<PW>())>, "");
static_assert(is<bool, decltype(lv<PW>() > lv<const A>())>, "");
static_assert(is<bool, decltype(lv<const A>() >= lv<PC>())>, "");
static_assert(is<bool, decltype(lv<const Q>() == Q(lv<const W>()))>, "");

// Member calls with the other types' texts.
static_assert(is<int, decltype(lv<const W>().Find(lv<PC>()))>, "");
static_assert(is<int, decltype(lv<const W>().Find(lv<const W>()))>, "");
static_assert(is<int, decltype(lv<const W>().Find(L'x', 1))>, "");
static_assert(is<int, decltype(lv<const W>().Find('x'))>, "");
static_assert(is<int, decltype(lv<const W>().FindOneOf(lv<PC>()))>, "");
static_assert(is<int, decltype(lv<const W>().Compare(lv<const W>()))>, "");
static_assert(is<int, decltype(lv<const W>().CompareNoCase(L"x"))>, "");
static_assert(is<int, decltype(lv<W>().Replace(L"a", L"b"))>, "");
static_assert(is<int, decltype(lv<W>().Replace(L'a', L'b'))>, "");
static_assert(is<int, decltype(lv<W>().Insert(0, L'x'))>, "");
static_assert(is<int, decltype(lv<W>().Insert(0, lv<const W>()))>, "");
static_assert(is<W&, decltype(lv<W>().TrimLeft(lv<PC>()))>, "");
static_assert(is<W&, decltype(lv<W>().TrimRight(lv<const W>()))>, "");
static_assert(is<W, decltype(lv<const W>().Tokenize(lv<const W>(), lv<int>()))>, "");
static_assert(is<int, decltype(lv<const A>().Find(lv<const A>()))>, "");
static_assert(is<int, decltype(lv<const A>().Compare(lv<PW>()))>, "");
static_assert(is<int, decltype(lv<const A>().Collate(lv<PW>(), false))>, "");
static_assert(is<A, decltype(lv<const A>().Tokenize(lv<PW>(), lv<int>()))>, "");
static_assert(is<A, decltype(lv<const A>().Tokenize(",", lv<int>()))>, "");

// Ordinary code paths, compiled as callers would write them.
void takeWideText(PW) {}
void takeNarrowText(PC) {}
void takeWide(const W&) {}
void takeNarrow(const A&) {}
void takeQString(const Q&) {}

[[maybe_unused]] void callerCode(W& w, A& a, Q& q, PW pw, PC pc)
{
    takeWideText(w);
    takeNarrowText(a);
    takeWide(pw);
    takeWide(pc);
    takeWide(L"literal");
    takeWide("literal");
    takeWide(a);
    takeWide(q);
    takeNarrow(pc);
    takeNarrow(pw);
    takeNarrow(w);
    takeNarrow(q);
    takeQString(w);
    takeQString(a);

    W fromNarrow = a;
    W fromQ = q;
    A fromWide = w;
    A fromQNarrow = q;
    Q fromW = w;
    Q fromA = a;
    Q constructed(w);
    W explicitWide = static_cast<W>(a);
    W single(L'x');
    A repeated('x', 3);

    w = a + w;
    w = pw + w + pc + L'/' + '/';
    a = a + w + pw + pc + L'/' + '/';
    w += q;
    q += w;
    q = w;
    w = q;
    (void)(w == pw);
    (void)(a == pw);
    (void)(a == pc);
    (void)(Q(w) == q);
    (void)(w[0] == L'x');
    (void)(a[0] == 'x');
    (void)(w.GetLength() + a.GetLength());
    (void)fromNarrow;
    (void)fromQ;
    (void)fromWide;
    (void)fromQNarrow;
    (void)fromW;
    (void)fromA;
    (void)constructed;
    (void)explicitWide;
    (void)single;
    (void)repeated;
}

} // namespace

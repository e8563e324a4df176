#pragma once

// The pixels an image decoder of this program's Qt fills for an image, told
// from the image's bytes alone, before any decoder sees them. A header may
// claim less than its decoder allocates: Qt reports a GIF's first frame
// where its decoder fills the whole logical screen, and an icon's directory
// entry where its decoder decodes the PNG inside whole. So each size is read
// where the decoder itself reads it, and where the two readings could differ
// the answer errs large: it may be more pixels than the decoder fills, never
// fewer.
//
// The format named is the decoder that Qt's content sniffing would pick, and
// the image must be decoded by that decoder alone. Bytes of no sized format,
// and images whose size cannot be told, have no answer: they must not be
// decoded, so that a decoder installed later cannot take them. Pure
// functions, linear in the length of the bytes.

#include <QByteArray>
#include <QList>

struct DecodedImageSize
{
    QByteArray format;  // as QImageReader names it; empty: not to be decoded
    qint64 width = 0;   // each side at most 2^31, more than any decoder fills
    qint64 height = 0;

    bool IsKnown() const { return !format.isEmpty() && width > 0 && height > 0; }
    qint64 Pixels() const { return IsKnown() ? width * height : 0; }
};

// The sized format whose decoder would claim these bytes if Qt sniffed them,
// else empty. Errs towards claiming: it names a format for any bytes that
// its decoder could take, even where the size cannot then be told.
QByteArray SniffedImageFormat(const QByteArray& bytes);

// What that decoder fills for these bytes; see above.
DecodedImageSize DecodedImageSizeOf(const QByteArray& bytes);

// The formats, as QImageReader names them, that DecodedImageSizeOf answers
// for, aliases among them ("jpg").
const QList<QByteArray>& SizedImageFormats();

// Formats that Qt's plugins may offer and that are never decoded here,
// because no size can be told from their bytes before drawing them.
const QList<QByteArray>& RefusedImageFormats();

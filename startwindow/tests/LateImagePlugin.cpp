// An image decoder that Qt loads as a plugin, of a format that ImageBudget
// does not size: a stand-in for a decoder installed after the browser was
// written. Its images are "LATE <width> <height>"; it reports one pixel
// and decodes to the sides written, every pixel red.

#include <QImage>
#include <QImageIOHandler>
#include <QImageIOPlugin>
#include <QIODevice>
#include <QList>
#include <QSize>
#include <QVariant>

namespace {

bool IsLateImage(QIODevice* device)
{
    return device && device->peek(5) == "LATE ";
}

class LateImageHandler : public QImageIOHandler
{
public:
    bool canRead() const override
    {
        if (!IsLateImage(device()))
            return false;
        setFormat("late");
        return true;
    }

    bool read(QImage* image) override
    {
        const QList<QByteArray> fields = device()->readAll().simplified().split(' ');
        const int width = fields.value(1).toInt();
        const int height = fields.value(2).toInt();
        QImage decoded(width, height, QImage::Format_RGB32);
        if (decoded.isNull())
            return false;
        decoded.fill(qRgb(255, 0, 0));
        *image = decoded;
        return true;
    }

    // The header's claim, whatever the decode fills.
    bool supportsOption(ImageOption option) const override { return option == Size; }
    QVariant option(ImageOption option) const override
    {
        return option == Size ? QVariant(QSize(1, 1)) : QVariant();
    }
};

} // namespace

class LateImagePlugin : public QImageIOPlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QImageIOHandlerFactoryInterface_iid FILE "LateImagePlugin.json")

public:
    Capabilities capabilities(QIODevice* device, const QByteArray& format) const override
    {
        if (format == "late" || (format.isEmpty() && IsLateImage(device)))
            return CanRead;
        return {};
    }

    QImageIOHandler* create(QIODevice* device, const QByteArray& format) const override
    {
        auto* handler = new LateImageHandler;
        handler->setDevice(device);
        handler->setFormat(format);
        return handler;
    }
};

#include "LateImagePlugin.moc"

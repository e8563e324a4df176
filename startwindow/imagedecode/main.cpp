// entravo-image-decode: decodes the online page's images for Entravo, apart
// from its window, so that an image that would hold the window or fill its
// memory can be stopped.

#include "startwindow/PageImageDecoderChild.h"

int main(int argc, char** argv)
{
    return RunPageImageDecoder(argc, argv);
}

// A general helper that reaches up into the media layer. It is built linking only orvix_util,
// and the build must refuse the include: the media layer's headers are on no include path of a
// target below it.
#include "util/digest.hpp"
#include "media/frames.hpp"

int main() { return 0; }

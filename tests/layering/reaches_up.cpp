// A layer's code that includes the header of a layer above it (ORVIX_REACHED_HEADER). It is built
// linking only the lower layer, and the build must refuse the include: the higher layer's headers
// are on no include path of a target below it.
#include ORVIX_REACHED_HEADER

int main() { return 0; }

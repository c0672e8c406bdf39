// ORB_EXPORT marks what the library exports; everything else stays private
// to it. Building the shared library defines ORB_BUILDING_LIBRARY.
#pragma once

#if defined(ORB_BUILDING_LIBRARY)
#define ORB_EXPORT [[gnu::visibility("default")]]
#else
#define ORB_EXPORT
#endif

// The export macro for the few internal units that programs of this tree link
// through the shared library (intbench's benchmark registry and string map). The
// library is built with hidden visibility; everything else stays inside it.
#ifndef VORN_EXPORT_H
#define VORN_EXPORT_H

#ifndef VORN_API
#if defined(VORN_BUILDING_LIBRARY)
#define VORN_API __attribute__((visibility("default")))
#else
#define VORN_API
#endif
#endif

#endif

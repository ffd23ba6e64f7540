#pragma once
// The few Xlib types framework headers name, declared without Xlib.h, whose macros (None, Status,
// Bool, ...) would leak into every file that includes a framework header. Identical to Xlib's own
// declarations, so either may come first.

typedef struct _XDisplay Display;
typedef union _XEvent XEvent;
typedef unsigned long XID;
typedef XID Window;

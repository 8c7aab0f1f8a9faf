/* Compiled with -m32: the static asserts of the three headers pin the 32-bit layouts. */
#include "unzip32.h"
#include "unrar.h"
#include "unace.h"

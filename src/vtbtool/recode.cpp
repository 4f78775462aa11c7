#include "vtbtool/recode.h"

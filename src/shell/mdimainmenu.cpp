#include "mdimainmenu.h"

#include "sharedcontext.h"

#include "frmflash.h"

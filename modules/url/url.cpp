#include "modules/url/url.h"

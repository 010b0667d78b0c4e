#pragma once
// The names of the binary-encoding ids (toolkit/core/encoding_id.h).
#include "toolkit/core/encoding_id.h"

// The canonical name of an id (a static string); "base64" for any number
// that is not an assigned id.
const char* encodingIdToName(int id);

// The id of a name, read tolerantly: '-' and blanks anywhere are ignored,
// letters compared without case, and families are recognised by prefix
// ("Base-64", "base 64", "quoted-printable", "hexadecimal", "us-ascii").
// 1 for a null name; 0 for a name that is no encoding name.
int encodingNameToId(const char* name);

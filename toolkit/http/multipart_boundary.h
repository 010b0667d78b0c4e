#pragma once
// The boundary of a multipart body made by this engine.
class CharBuilder;

// Empties out, then twelve '-' and twelve pairs of '0' and a random decimal
// digit (36 characters).
void generateBoundary(CharBuilder& out);

#pragma once
// The pass phrase every certificate vault made later starts with, a
// process-wide setting beside those of process_settings.h. It starts as
// "quidrel", so vaults written under the old built-in phrase keep opening.
class CharBuilder;

// Replaces out with the phrase; out is marked to be wiped.
void defaultVaultPassPhrase(CharBuilder& out);
// A null text restores the phrase the process started with.
void setDefaultVaultPassPhrase(const char* text);

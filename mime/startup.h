// Fills the process-wide registries that reading mail relies on. The program entry calls
// it before anything else; tests may call it as often as they like.
#pragma once

namespace quillet::mime {

// In this order: the part decoders ("MIME" first, then "UUE"), the header coders, the
// transfer decoders' tables and the temporary folder. Only
// the first call does anything; it is safe from several threads at once.
void InitializeQuillet();

}  // namespace quillet::mime

// PEM text as key files hold it: blocks between "-----BEGIN LABEL-----" and
// "-----END LABEL-----" lines, each a base64 body, optionally after header
// lines ("Proc-Type: 4,ENCRYPTED"). What the blocks are decides whether the
// text is a private key at all before any library reads it.
#ifndef FW2HEX_PEM_H
#define FW2HEX_PEM_H

#include <cstddef>

#include "sign.h"

struct pem_block {
    char label[64];        // "PRIVATE KEY" for "-----BEGIN PRIVATE KEY-----"
    const char *body;      // the text after the BEGIN line
    const char *body_end;  // where the END line starts, or the text's end
};

// The next block from `*at` (the text's start, then where the last block
// ended), moving `*at` past it; false when there is none.
bool next_pem_block(const char **at, const char *end, pem_block *block);

// What the text's blocks are: a private key (key_loaded, to be read), an
// encrypted one, a public key, or none; `found` names the first block.
key_verdict tell_pem_blocks(const char *text, std::size_t size, char *found, std::size_t found_size);

// Decodes a block's base64 body into `out` (room for `room` bytes); the
// decoded size, or 0 for a body that is not base64 (a header line, a
// character outside the alphabet, padding in the middle) or does not fit.
std::size_t decode_pem_body(const pem_block &block, unsigned char *out, std::size_t room);

#endif

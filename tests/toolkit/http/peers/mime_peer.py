#!/usr/bin/env python3
"""Python's email package as the peer of the MIME header tests.

mime_peer.py OP IN OUT reads a JSON list of texts from IN and writes a JSON
list with one result per text to OUT:
  decode_header     the text read by email.header.decode_header, its parts
                    decoded by their charsets and joined
  rfc2231_name      the name parameter of a Content-Type value, through
                    Message.get_param and email.utils.collapse_rfc2231_value
  header_fields     [name, value] per field of email.parser.HeaderParser,
                    each value unfolded (CR and LF removed) and trimmed
"""
import json
import re
import sys
from email import message_from_string
from email.header import decode_header
from email.parser import HeaderParser
from email.utils import collapse_rfc2231_value


def decoded(text):
    out = []
    for part, charset in decode_header(text):
        out.append(part.decode(charset or 'ascii') if isinstance(part, bytes) else part)
    return ''.join(out)


def rfc2231_name(value):
    msg = message_from_string('Content-Type: ' + value + '\n\n')
    return collapse_rfc2231_value(msg.get_param('name'))


def header_fields(text):
    msg = HeaderParser().parsestr(text)
    return [[name, re.sub('[\r\n]', '', value).strip(' \t')] for name, value in msg.items()]


OPS = {'decode_header': decoded, 'rfc2231_name': rfc2231_name, 'header_fields': header_fields}

if __name__ == '__main__':
    op, source, target = sys.argv[1:4]
    with open(source, encoding='utf-8') as f:
        texts = json.load(f)
    with open(target, 'w', encoding='utf-8') as f:
        json.dump([OPS[op](t) for t in texts], f)

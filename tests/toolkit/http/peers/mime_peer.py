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
  getaddresses      [display name, address] per entry of
                    email.utils.getaddresses (entries with both empty left out)
  parse_mail        [name, value, addresses, params] per field of a message
                    read by email.parser with the default policy: the value
                    as str() gives it, addresses a list of [display name,
                    address] for the address fields and params the [name,
                    value] parameters of the parameter fields (else null)
  xml_tree          the document read by xml.etree.ElementTree, each element
                    as [tag, attributes, text, children] (a text of only
                    white space, the indentation, as '')
"""
import json
import re
import sys
import xml.etree.ElementTree as ElementTree
from email import message_from_string, policy
from email.header import decode_header
from email.parser import HeaderParser, Parser
from email.utils import collapse_rfc2231_value, getaddresses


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


def addresses(text):
    return [[name, addr] for name, addr in getaddresses([text]) if name or addr]


def parse_mail(text):
    msg = Parser(policy=policy.default).parsestr(text, headersonly=True)
    out = []
    for name, value in msg.items():
        found = getattr(value, 'addresses', None)
        listed = None if found is None else [[a.display_name, a.addr_spec] for a in found]
        params = getattr(value, 'params', None)
        pairs = None if params is None else [[k, v] for k, v in params.items()]
        out.append([name, str(value), listed, pairs])
    return out


def element(e):
    text = e.text if e.text and e.text.strip() else ''
    return [e.tag, dict(e.attrib), text, [element(c) for c in e]]


def xml_tree(text):
    return element(ElementTree.fromstring(text.encode('utf-8')))


OPS = {
    'decode_header': decoded,
    'rfc2231_name': rfc2231_name,
    'header_fields': header_fields,
    'getaddresses': addresses,
    'parse_mail': parse_mail,
    'xml_tree': xml_tree,
}

if __name__ == '__main__':
    op, source, target = sys.argv[1:4]
    with open(source, encoding='utf-8') as f:
        texts = json.load(f)
    with open(target, 'w', encoding='utf-8') as f:
        json.dump([OPS[op](t) for t in texts], f)

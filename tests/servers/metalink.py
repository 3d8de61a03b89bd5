"""Metalink version 3 documents for tests that serve mirror lists.

    metalink_document([
        ("pkg.zip", [("http", "http://127.0.0.1:1/a.zip"), ("ftp", "ftp://...")]),
        ("other.zip", [("https", "https://localhost:2/o.zip")]),
    ], size=1234)  -> bytes

Serve it with content_type="application/metalink+xml". Each file entry is
(name, [(type, url), ...]) or (name, [(type, url, extra_attributes_dict), ...]);
name None leaves out the "name" attribute. pretty=False writes the document on
one line (no whitespace text nodes between elements), comment=TEXT puts a
comment node first inside "files" (Wine's DOM counts comments as children).
"""
from xml.sax.saxutils import escape, quoteattr

__all__ = ["metalink_document", "METALINK_TYPE"]

METALINK_TYPE = "application/metalink+xml"


def metalink_document(files, size=None, pretty=True, comment=None, root="metalink",
                      version="3.0"):
    nl, ind = ("\n", "  ") if pretty else ("", "")
    out = ['<?xml version="1.0" encoding="UTF-8"?>', nl,
           '<%s version="%s" xmlns="http://www.metalinker.org/">' % (root, version), nl,
           ind, "<files>", nl]
    if comment is not None:
        out += [ind * 2, "<!--%s-->" % comment, nl]
    for name, urls in files:
        attr = "" if name is None else " name=%s" % quoteattr(name)
        out += [ind * 2, "<file%s>" % attr, nl]
        if size is not None:
            out += [ind * 3, "<size>%d</size>" % size, nl]
        out += [ind * 3, "<resources>", nl]
        for entry in urls:
            kind, url = entry[0], entry[1]
            extra = entry[2] if len(entry) > 2 else {}
            attrs = "".join(" %s=%s" % (k, quoteattr(str(v))) for k, v in extra.items())
            type_attr = "" if kind is None else " type=%s" % quoteattr(kind)
            out += [ind * 4, "<url%s%s>%s</url>" % (type_attr, attrs, escape(url)), nl]
        out += [ind * 3, "</resources>", nl, ind * 2, "</file>", nl]
    out += [ind, "</files>", nl, "</%s>" % root, nl]
    return "".join(out).encode("utf-8")

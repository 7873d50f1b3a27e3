// A small return of the e-filing tests and the schema it follows (the schema folder's
// Return.xsd): the schema check passes the return and refuses an Amount that is not an
// integer.
#pragma once

namespace qel_test {

inline constexpr char kReturnXtx[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<Return xmlns=\"urn:test:return\"><Name>山田 太郎</Name><Amount>12000</Amount></Return>\n";

inline constexpr char kReturnXsd[] =
    "<?xml version=\"1.0\"?>\n"
    "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" targetNamespace=\"urn:test:return\"\n"
    "           xmlns=\"urn:test:return\" elementFormDefault=\"qualified\">\n"
    "  <xs:element name=\"Return\"><xs:complexType><xs:sequence>\n"
    "    <xs:element name=\"Name\" type=\"xs:string\"/>\n"
    "    <xs:element name=\"Amount\" type=\"xs:integer\"/>\n"
    "  </xs:sequence></xs:complexType></xs:element>\n"
    "</xs:schema>\n";

}  // namespace qel_test

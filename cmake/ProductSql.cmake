# Writes OUTPUT, a C++ source holding the bytes of SCHEMA (db/schema.sql) and UPGRADE
# (db/upgrade.sql) as the functions of src/office/productsql.h return them. Run at build time
# (cmake -P, from src/CMakeLists.txt) whenever either file changes: the office's programs carry
# the SQL of the tree they were built from and read none at run time.
#
# The bytes are written as numbers, not as a raw string literal: the compiler reads a carriage
# return before a line's end as part of the line end and drops it, also inside a raw string, and
# the files must come out byte for byte as they went in.

foreach(variable SCHEMA UPGRADE OUTPUT)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "ProductSql.cmake needs -D${variable}=...")
  endif()
endforeach()

# `name`: an array of the bytes of `file`, ended by a zero byte that is not counted (an array
# of no elements is no C++, and an empty file is still a file).
function(product_sql_array file name out)
  file(READ ${file} bytes HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${bytes}")
  # Sixteen bytes a line, so that no line of the source grows with the file.
  string(REPEAT "0x..," 16 line)
  string(REGEX REPLACE "(${line})" "\\1\n    " bytes "${bytes}")
  set(${out} "const unsigned char ${name}[] = {\n    ${bytes}0x00};\n" PARENT_SCOPE)
endfunction()

product_sql_array(${SCHEMA} kSchema schema)
product_sql_array(${UPGRADE} kUpgrade upgrade)

set(text "// Made by cmake/ProductSql.cmake from db/schema.sql and db/upgrade.sql, at every change of either.

#include \"office/productsql.h\"

namespace counsel::office {

namespace {

${schema}
${upgrade}
QByteArray bytesOf(const unsigned char* bytes, qsizetype size)
{
    return QByteArray::fromRawData(reinterpret_cast<const char*>(bytes), size);
}

} // namespace

QByteArray releaseSchemaSql()
{
    return bytesOf(kSchema, qsizetype(sizeof kSchema) - 1);
}

QByteArray releaseUpgradeSql()
{
    return bytesOf(kUpgrade, qsizetype(sizeof kUpgrade) - 1);
}

} // namespace counsel::office
")

# Put in place whole: a run cut short leaves no half-written source newer than the files.
file(WRITE ${OUTPUT}.new "${text}")
file(RENAME ${OUTPUT}.new ${OUTPUT})

// The lab's use of libpq: a connection, statements with their values as parameters (never SQL text made
// from input), COPY into a table, and results read by row and column.
#pragma once

#include <libpq-fe.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lab.h"

namespace kt5810lab {

struct ClearResult {
  void operator()(PGresult* r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ClearResult>;

// A statement's values: text, or null for SQL NULL.
using Values = std::vector<std::optional<std::string>>;

struct Connection::Impl {
  PGconn* conn = nullptr;
  std::string url;      // as given; shown only through withoutPassword
  bool staged = false;  // this connection's staging table is made

  // The statement with its values as parameters; null result with why in error when it failed.
  Result run(const char* sql, const Values& values, std::string& error);
  // A statement without values (a migration, BEGIN, COMMIT); "" or why not.
  std::string plain(const char* sql);
  // COPY ... FROM STDIN with data in COPY's text format; "" or why not.
  std::string copy(const char* sql, const std::string& data);
  std::string lastError() const;
};

// The text of a result's field, "" for null.
std::string field(const PGresult* r, int row, int column);
// A number as PostgreSQL reads it, whatever the locale (NaN and the infinities by their names).
std::string number(double v);
std::string number(std::int64_t v);
// A number PostgreSQL wrote, whatever the locale; 0 for none.
double toDouble(const std::string& text);
std::int64_t toInteger(const std::string& text);

}  // namespace kt5810lab

// The fixed English texts of SQL and engine errors.
//
// The SQL engine reports its errors in English whatever the language of the
// resource file, so these texts are constants of the program rather than
// resource strings.  Two tables live here: the short message of each engine
// error code, and the 57 message templates of the SQL engine's own errors
// (U+007F followed by a digit marks a placeholder; DBResource::SetParamText
// fills them in, parameter 0 first).
#include "Velmar/DBEngine/Scan/SqlErrors.h"

#include <algorithm>
#include <iterator>
#include <string>

#include "Velmar/DBEngine/Controller/DBError.h"
#include "Velmar/sql/Executor/NQLError.h"

namespace NQL {

namespace {

struct SqlErrorsCodeText {
  int32_t code;
  const char16_t* text;
};

// Sorted by code for the binary search below.
constexpr SqlErrorsCodeText kSqlErrorsCodeTexts[] = {
    {-1, u"<internal error>"},
    {1, u"Operation aborted"},
    {2, u"Memory allocation failure"},
    {3, u"Unavailable command"},
    {4, u"Unknown command"},
    {5, u"Invalid command"},
    {6, u"Read-only file"},
    {7, u"Out of stack space"},
    {8, u"Empty result"},
    {9, u"Access denied"},
    {10, u"Data missing"},
    {11, u"Invalid name"},
    {12, u"Duplicate name"},
    {13, u"Outstanding references"},
    {14, u"Number out of range"},
    {15, u"Divide by zero"},
    {16, u"Operation failed, request retry"},
    {17, u"Character set conversion failure"},
    {18, u"Login required"},
    {19, u"Non-alphanumeric ASCII characters"},
    {100, u"File missing"},
    {101, u"Record missing"},
    {102, u"Field missing"},
    {103, u"Relationship missing"},
    {104, u"Script missing"},
    {105, u"Layout missing"},
    {106, u"Table missing"},
    {107, u"Index missing"},
    {108, u"Value list missing"},
    {109, u"Privileges missing"},
    {110, u"Related tables missing"},
    {111, u"Invalid field repetition"},
    {112, u"Window missing"},
    {113, u"Function missing"},
    {114, u"File reference missing"},
    {118, u"Theme missing"},
    {130, u"Core component missing"},
    {131, u"Language missing"},
    {200, u"No record access"},
    {201, u"Cannot modify field"},
    {202, u"Cannot read field"},
    {203, u"Cannot print"},
    {204, u"Cannot read all sort fields"},
    {205, u"Cannot import over all records"},
    {206, u"Cannot change password"},
    {207, u"Cannot modify schema"},
    {208, u"Password too short"},
    {209, u"Password not different"},
    {210, u"Invalid account/password"},
    {211, u"Password expired"},
    {212, u"Invalid account/password"},
    {213, u"Invalid account/password"},
    {214, u"Account temporarily locked"},
    {216, u"Cannot duplicate guest account"},
    {217, u"Cannot modify administrator account"},
    {300, u"File locked or in use"},
    {301, u"Record is locked by another user"},
    {302, u"Data table is locked by another user"},
    {303, u"Database schema is locked by another user"},
    {304, u"Layout is locked by another user"},
    {306, u"Record modification ID does not match"},
    {308, u"Theme is locked by another user"},
    {400, u"Empty query specified"},
    {401, u"No records satisfy this request"},
    {402, u"No field looks up values based on the indicated field"},
    {404, u"Defined sort order is invalid"},
    {406, u"Invalid replace/reserialize criteria"},
    {407, u"One or both join fields are missing"},
    {408, u"Specified field has inappropriate data type"},
    {412, u"Tried to recover file with wrong version of Quillon"},
    {413, u"Specified field has inappropriate field type"},
    {414, u"Layout cannot display the result"},
    {500, u"Field failed date value validation test"},
    {501, u"Field failed time value validation test"},
    {502, u"Field failed numeric value validation test"},
    {503, u"Field failed range validation test"},
    {504, u"Field failed unique value validation test"},
    {505, u"Field failed existing value validation test"},
    {506, u"Field failed member value validation test"},
    {507, u"Field failed calculation result test"},
    {508, u"Field failed query value validation test"},
    {509, u"Field failed required value validation test"},
    {510, u"Join value is empty or unavailable"},
    {511, u"Field failed maximum character count validation test"},
    {513, u"Field failed maximum character count validation test"},
    {800, u"Unable to create file"},
    {801, u"Unable to create temp file"},
    {802, u"Unable to open file"},
    {803, u"File already open but single user"},
    {804, u"File cannot be opened as read only in its current state"},
    {805, u"File is damaged, use recover"},
    {806, u"File cannot be opened with this version of Quillon"},
    {807, u"Unrecognized file"},
    {808, u"Cannot open file because of damaged access privileges"},
    {809, u"Disk full"},
    {810, u"Disk/volume is locked"},
    {811, u"Attempting to open a temp file as a normal Quillon file"},
    {812, u"Reached current host user limit"},
    {813, u"Synchronization error"},
    {814, u"Too many files open, name each file that cannot be opened"},
    {815, u"Couldn't open the lookup file"},
    {816, u"Unable to convert file"},
    {817, u"File's binding key does not match this runtime application"},
    {819, u"Cannot use block copy on a remote file"},
    {820, u"File is in the process of being closed"},
    {821, u"Force disconnected from the host"},
    {822, u"QNI files are not found"},
    {823, u"Cannot set exclusive because guests are connected"},
    {824, u"File is damaged or not a Quillon file"},
    {825, u"File is not authorized to access protected file"},
    {1200, u"Parse error"},
    {1201, u"Too few arguments"},
    {1202, u"Too many arguments"},
    {1203, u"Unexpected end"},
    {1204, u"Number, text constant, field name or ( expected"},
    {1205, u"Comment is not terminated with '*/'"},
    {1206, u"Text constant missing trailing quotation mark"},
    {1207, u"Unbalanced parenthesis"},
    {1208, u"Operator missing, function not found, or ( not expected"},
    {1209, u"Field, layout, etc. name"},
    {1210, u"Plugin function was already registered"},
    {1211, u"List usage is not allowed in this function"},
    {1212, u"Operator (e.g. +, -, *, ...) is expected here"},
    {1213, u"Variable has already been defined in the Let function"},
    {1214, u"A function parameter contains an expression where a field is required"},
    {1215, u"Parameter is an invalid Get function parameter"},
    {1216, u"Only summary fields allowed as first argument in GetSummary"},
    {1217, u"Break field is invalid"},
    {1218, u"Bad format for the data type"},
    {1219, u"Field cannot be used in its own formula"},
    {1220, u"Field type must be normal or calculated"},
    {1221, u"Data type must be number, date, time, timestamp"},
    {1222, u"The calculation cannot be stored"},
    {1223, u"Expression is not implemented"},
    {1224, u"Expression is not defined"},
    {1225, u"Calc fFunction is not supported"},
    {2055, u"Field is not indexable"},
    {3312, u"Operation cannot be performed because some objects locked"},
    {4100, u" button requires a field to be active"},
    {8000, u"Cannot unlock if not present"},
    {8001, u"Lock isn't granted, but hasn't timed out yet"},
    {8002, u"Lock cancelled"},
    {8003, u"Timeout/rejection due to lock conflict"},
    {8005, u"You need to update your schema"},
    {8006, u"We need to be picky about what type you can upgrade to"},
    {8200, u"Warning: name cannot be used in calculation expressions"},
    {8201, u"Cycle in the join graph"},
    {8202, u"Cannot join an alias to itself"},
    {8203, u"Cannot join on these fields"},
    {8204, u"Exceeding number of tables allowed"},
    {8205, u"External value list definition points back to itself in loop"},
    {8207, u"Field option requires index"},
    {8208, u"Field type or data type cannot be changed due to dependency"},
    {8209, u"Select a field from each list before clicking the add button"},
    {8210, u"Cannot delete a field, used in a privilege"},
    {8300, u"Unsupported temp-table operation"},
    {8301, u"Column type mismatch in UNION."},
    {8302, u"Union - source and destination must differ"},
    {8303, u"A scalar subquery returned multiple rows."},
    {8304, u"Schema changes (DDL) are not allowed until transaction is committed or rolled back"},
    {8305, u"Cannot create index - this column already has an index"},
    {8306, u"Cannot perform a schema change on an external table"},
    {8307, u"Cannot lock this select for update because the query contains computed columns."},
    {8308, u"Default value in CREATE or ALTER TABLE does not match column type."},
    {8315, u"Invalid container base directory specified"},
    {8400, u"Some external authentications schemes require multiple authentication calls"},
    {8401, u"Privilege set still has user accounts referencing it"},
    {8402, u"Cannot duplicate the administrator privileges"},
    {8403, u"Cannot allow the creation of and disallow the modification of new objects"},
    {20600, u"Can't initialize networking stack"},
    {20601, u"Can initialize for outbound only"},
    {20602, u"Can't create a connection"},
    {20603, u"Lost communications with host/guest"},
};

constexpr const char16_t* kSqlErrorsTemplates[] = {
    /*  0 */ u"(\x7F" u"0:\x7F" u"1)",
    /*  1 */ u"There is an error in the syntax of the query.",
    /*  2 */ u"The table named \"\x7F" u"0\" does not exist.",
    /*  3 */ u"The table named \"\x7F" u"0\" already exists in this query.",
    /*  4 */ u"The query is too complex. The maximum number of tables has been exceeded.",
    /*  5 */ u"Expressions involving aggregations are not supported.",
    /*  6 */ u"The column named \"\x7F" u"0\" appears in more than one table in the column reference's scope.",
    /*  7 */ u"The column named \"\x7F" u"0\" does not exist in any table in the column reference's scope.",
    /*  8 */ u"The table named \"\x7F" u"0\" does not exist in the column reference's scope.",
    /*  9 */ u"The column named \"\x7F" u"1\" does not exist in table \"\x7F" u"0\".",
    /* 10 */ u"The literal value \"\x7F" u"0\" is not a valid DATE, TIME or TIMESTAMP.",
    /* 11 */ u"Predicate must contain a logical operation (=, <, OR, AND, IS NULL, ...).",
    /* 12 */ u"The ordinal reference \"\x7F" u"0\" in the ORDER BY clause is not valid.",
    /* 13 */ u"Incompatible types in assignment.",
    /* 14 */ u"The number of values in a VALUES row value constructor does not match the number of values in the target.",
    /* 15 */ u"The number of values in an INSERT...SELECT statement does not match the number of values in the target.",
    /* 16 */ u"A subquery contains an illegal outer reference to a column in the INSERT's target table.",
    /* 17 */ u"An expression contains data types that cannot be compared.",
    /* 18 */ u"An expression contains incompatible data types.",
    /* 19 */ u"The result data type of a CASE expression cannot be inferred; they are all NULL.",
    /* 20 */ u"An invalid number of parameters was supplied to the function \"\x7F" u"0\"",
    /* 21 */ u"Parameter number \x7F" u"0 to the function \"\x7F" u"1\" is not of the correct type.",
    /* 22 */ u"A subquery expression must have exactly one value in the SELECT list.",
    /* 23 */ u"A CAST expression requested an invalid data type conversion.",
    /* 24 */ u"A reference to ROWID must be qualified if more than one table is present in the query.",
    /* 25 */ u"All non-aggregated column references in the SELECT list and HAVING clause must be in the GROUP BY clause.",
    /* 26 */ u"The number of columns in both inputs to a UNION operation must be the same.",
    /* 27 */ u"The data types of corresponding columns in the inputs to a UNION operation must be the same.",
    /* 28 */ u"Field repetitions must be numeric and between 1 and \x7F" u"0.",
    /* 29 */ u"A field repetition in the SET clause of an UPDATE statement must be a constant.",
    /* 30 */ u"\"\x7F" u"0\" is an invalid function.",
    /* 31 */ u"The the parameter's type cannot be inferred in this context. At least one query parameter must be an expression, a column or a constant.",
    /* 32 */ u"A query may contain either named parameters or dynamic parameters, but not both.",
    /* 33 */ u"Column names in FROM clause subqueries must be unique.",
    /* 34 */ u"The number of output columns in a FROM clause subquery must match the number of columns in the table's name list.",
    /* 35 */ u"Cursor support is not enabled for this query.",
    /* 36 */ u"A cursor with the name \"\x7F" u"0\" already exists.",
    /* 37 */ u"There is no cursor with the name \"\x7F" u"0\".",
    /* 38 */ u"The cursor \"\x7F" u"0\" is already open.",
    /* 39 */ u"The cursor \"\x7F" u"0\" is not open.",
    /* 40 */ u"The target cursor \"\x7F" u"0\" does not reference a query that is valid for WHERE CURRENT OF <cursor>.",
    /* 41 */ u"The target cursor \"\x7F" u"0\" does not reference the same table as the current statement.",
    /* 42 */ u"The default value for column \"\x7F" u"0\" does not match the column's data type.",
    /* 43 */ u"The string \"\x7F" u"0\" is not a valid stream name.",
    /* 44 */ u"The column \"\x7F" u"0\" is not valid in this context. The targets of GETAS and PUTAS must be Container fields.",
    /* 45 */ u"The value \x7F" u"0 is not a valid binary string.",
    /* 46 */ u"Container fields are not allowed in UNION DISTINCT queries.",
    /* 47 */ u"The database schema has changed. This prepared query is no longer valid.",
    /* 48 */ u"This statement contains an invalid operation on Quillon system table \"\x7F" u"0\".",
    /* 49 */ u"Aggregation expressions are not allowed in the WHERE clause.",
    /* 50 */ u"The offset count in OFFSET clause is not valid. ",
    /* 51 */ u"The FETCH ... WITH TIES clause is not allowed without a corresponding ORDER BY clause.",
    /* 52 */ u"The fetch count in FETCH clause is not valid. ",
    /* 53 */ u"The cursor is already open.",
    /* 54 */ u"The cursor is not open.",
    /* 55 */ u"The cursor has already been declared.",
    /* 56 */ u"The cursor is missing.",
};

static_assert(std::size(kSqlErrorsTemplates) == 57);

constexpr bool SqlErrorsTableIsSorted() {
  for (size_t i = 1; i < std::size(kSqlErrorsCodeTexts); ++i)
    if (kSqlErrorsCodeTexts[i - 1].code >= kSqlErrorsCodeTexts[i].code) return false;
  return true;
}
static_assert(SqlErrorsTableIsSorted());

const char16_t* SqlErrorsMessageOf(int32_t code) {
  if (code == 0) return u"";
  auto it = std::lower_bound(std::begin(kSqlErrorsCodeTexts), std::end(kSqlErrorsCodeTexts), code,
                             [](const SqlErrorsCodeText& row, int32_t c) { return row.code < c; });
  if (it != std::end(kSqlErrorsCodeTexts) && it->code == code) return it->text;
  return u"Quillon error";
}

}  // namespace

Velmar::unistring ErrorToString(int32_t code) {
  const std::string digits = std::to_string(code);
  Velmar::unistring line(u" (");
  line.append(digits.begin(), digits.end());
  line += u"): ";
  line += SqlErrorsMessageOf(code);
  return line;
}

Velmar::unistring ErrorToString(const Velmar::DBError& err) {
  if (err.code == 8309 || err.code == 8310) return NQLError(err).GetFormattedString();
  bool known = false;
  Velmar::unistring text = err.GetErrorString(&known);
  if (known) return text;
  return ErrorToString(int32_t(err.code));
}

Velmar::unistring NonLocalizedStrings(int32_t row) {
  if (row < 0 || row >= int32_t(std::size(kSqlErrorsTemplates))) return Velmar::unistring();
  return Velmar::unistring(kSqlErrorsTemplates[row]);
}

}  // namespace NQL

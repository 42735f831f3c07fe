// Creating a diff of either form: the day settled, then the form's creator.
#include <new>
#include <optional>

#include "common/guarded.h"
#include "form2/create_form2.h"
#include "morvel_core/create.h"
#include "morvel_core/day_number.h"
#include "plain/create_plain.h"

namespace morvel_core {

CreateResult create_diff(RandomAccessSource& old_file, RandomAccessSource& new_file, ByteSink& diff,
                         const CreateOptions& options) {
  return detail::guarded([&] {
    // Day 0 stands for today's, taken as the call begins.
    std::optional<CreateOptions> dated;
    if (options.day == 0) {
      dated.emplace(options);
      dated->day = today_day_number();
    }
    const CreateOptions& used = dated ? *dated : options;
    if (used.form == DiffForm::second) return detail::create_form2(old_file, new_file, diff, used);
    return detail::create_plain(old_file, new_file, diff, used);
  });
}

}  // namespace morvel_core

// run_outputs.cpp -- the outputs of a run, checked and opened before any data set is read.
#include "batch/run_outputs.h"

#include <utility>

#include <sys/stat.h>

#include "input/data_file.h"

namespace quilmera {

namespace {

// Settles every place a run writes to before any data set is read. open_run_outputs inspects the
// single-file outputs, compares them and the planned folder files with the identities collected by
// run_inputs, then refuses existing data files and two outputs into one place. Folders are
// prepared and streams opened only after all these checks, so a refused command line has created
// nothing. Status 2 stands for a conflict in the command line, 1 for a path that cannot be used.
struct NamedOutput {
  const char* option;
  std::string path;
  OutputTarget target;
};

bool is_standard_output(const OutputTarget& target) {
  // Descriptor 1 counts as well, so "-" and a path inspected as that descriptor are seen as one
  // output.
  return target.kind == OutputKind::standard_output ||
         (target.kind == OutputKind::descriptor && target.descriptor == 1);
}

// A file is there to compare by identity.
bool is_a_file(const OutputTarget& target) {
  // A replace target that does not exist yet has no identity, so comparing it would be
  // meaningless.
  return target.kind != OutputKind::standard_output &&
         !(target.kind == OutputKind::replace && !target.exists);
}

// An existing regular file whose first line the data file reader takes for a header (a
// level count and a criterion): the first of the data files, say, when the shell's glob
// `-o *.txt` took the output's place on the command line.
bool is_data_file(const OutputTarget& target) {
  struct stat info;
  // The tests run left to right: info is read only after stat has filled it, and S_ISREG keeps the
  // reader away from pipes and devices, where reading could block or use up input.
  if (!is_a_file(target) || target.kind == OutputKind::descriptor ||
      stat(target.file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return false;
  }
  // Only header_read decides, so a file with a good header counts even if the reader objects to
  // its later lines.
  return read_data_file(target.file.c_str(), NLEVEL, longest_first_line).header_read;
}

}  // namespace

RunInputs run_inputs(const BatchOptions& options) {
  RunInputs inputs;
  inputs.names = options.tables.empty() ? options.files : options.tables;
  for (const std::string& name : inputs.names) {
    FileIdentity identity;
    // A name without an identity is left out of both lists, which keeps them parallel to each
    // other but not to names: with a, b, c and no file b, identities[1] belongs to c.
    if (input_identity(name, identity)) {
      inputs.identities.push_back(identity);
      inputs.identity_names.push_back(name == "-" ? "standard input" : name);
    }
  }
  return inputs;
}

std::vector<std::pair<std::string, std::string>> planned_folder_files(
    const BatchOptions& options) {
  std::vector<std::pair<std::string, std::string>> paths;
  for (const std::string& file : options.files) {
    std::string name;
    std::string unused;
    // A file that yields no curve name adds nothing here, and the reason is dropped; this list
    // serves only the comparison with the inputs.
    if (!options.curves.empty() && curve_file_name(file, name, unused)) {
      for (const std::string& curve : sigmoid_curve_names(name, options.analysis)) {
        paths.emplace_back("--curves", options.curves + "/" + curve);
      }
    }
    if (!options.plots.empty() && plot_file_name(file, options.plot_format, name, unused)) {
      paths.emplace_back("--plots", options.plots + "/" + name);
    }
  }
  return paths;
}

int check_not_inputs(const std::vector<std::pair<std::string, std::string>>& outputs,
                     const RunInputs& inputs, std::string& message) {
  for (const auto& output : outputs) {
    OutputTarget target;
    std::string unused;
    // A planned file may lie in a folder that is only created later, so a failed inspection is no
    // error here; open_run_outputs has already reported one for the single-file outputs.
    if (!inspect_output_target(output.second, target, unused)) continue;
    if (!is_a_file(target)) continue;
    for (std::size_t i = 0; i < inputs.identities.size(); ++i) {
      if (target.identity == inputs.identities[i]) {
        message = output.first + ": '" + output.second + "' is the input '" +
                  inputs.identity_names[i] + "', which it would overwrite";
        return 2;
      }
    }
  }
  return 0;
}

int open_run_outputs(const BatchOptions& options, RunOutputs& outputs, std::string& message) {
  const RunInputs inputs = run_inputs(options);
  // The results table is present even without --output, so a --report sent to standard output
  // clashes with it.
  std::vector<NamedOutput> files = {{"--output", options.output.empty() ? "-" : options.output, {}}};
  if (!options.replicates.empty()) files.push_back({"--replicates", options.replicates, {}});
  if (!options.report.empty()) files.push_back({"--report", options.report, {}});
  if (!options.comparisons.empty()) {
    files.push_back({"--comparisons", options.comparisons, {}});
  }
  std::vector<std::pair<std::string, std::string>> checked;
  for (NamedOutput& file : files) {
    if (!inspect_output_target(file.path, file.target, message)) {
      message = "cannot write " + file.path + ": " + message;
      return 1;
    }
    checked.emplace_back(file.option, file.path);
  }
  for (const auto& planned : planned_folder_files(options)) checked.push_back(planned);
  if (const int status = check_not_inputs(checked, inputs, message)) return status;
  // Comes after the input check, so an output that is also an input gets the message naming that
  // input.
  for (const NamedOutput& file : files) {
    if (is_data_file(file.target)) {
      message = std::string(file.option) + ": '" + file.path +
                "' is a data file, which it would overwrite; name another file, or remove "
                "it first";
      return 2;
    }
  }
  // Two outputs into one file would leave one of them, or a mixture.
  for (std::size_t i = 0; i < files.size(); ++i) {
    // With j below i each pair is compared once, and the message names the options in the order of
    // files.
    for (std::size_t j = 0; j < i; ++j) {
      const OutputTarget& a = files[j].target;
      const OutputTarget& b = files[i].target;
      // Equal file names catch two outputs that do not exist yet and so have no identity;
      // identities catch one existing file reached by two paths. The empty test keeps targets
      // without a file name from matching each other.
      const bool same = (is_standard_output(a) && is_standard_output(b)) ||
                        (!a.file.empty() && a.file == b.file) ||
                        (is_a_file(a) && is_a_file(b) && a.identity == b.identity);
      if (same) {
        message = std::string(files[j].option) + " and " + files[i].option + " name the same " +
                  (is_standard_output(a) ? "output, standard output" : "file");
        return 2;
      }
    }
  }
  for (const std::string* folder : {&options.curves, &options.plots, &options.export_dir}) {
    if (!folder->empty() && !prepare_output_directory(*folder, message)) return 1;
  }
  for (NamedOutput& file : files) {
    // option is a char pointer, hence the std::string to compare text. The last branch takes
    // whatever is left, so a further entry in files needs its own branch or it would open into the
    // report.
    OutputFile& stream = file.option == std::string("--output")        ? outputs.results
                         : file.option == std::string("--replicates")  ? outputs.replicates
                         : file.option == std::string("--comparisons") ? outputs.comparisons
                                                                       : outputs.report;
    if (!stream.open(file.path, message)) {
      message = "cannot create " + file.path + ": " + message;
      return 1;
    }
  }
  return 0;
}

}  // namespace quilmera
